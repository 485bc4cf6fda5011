/*
 * Runs commands in terminal sessions, collects their output for a limited time and keeps those
 * still running for later calls. exec_command opens a session through the opener, starts a
 * streaming task, collects, and then either reports the end or stores the session under its
 * process id, where write_stdin finds it. The id must have been reserved by allocate_process_id
 * beforehand; a first call that no longer finds it reserved ends its command. Sessions, reserved
 * ids and the sessions still in their first call are guarded by store_lock_, which is not held
 * while output is collected.
 */
#include "ordano/exec/unified/manager.h"

#include <algorithm>
#include <exception>
#include <random>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>

#include "common/codec/utf8.h"
#include "ordano/common/truncate_text.h"
#include "ordano/exec/exec_env.h"
#include "ordano/exec/unified/streaming.h"
#include "ordano/sandbox/transform.h"
#include "ordano/shell/bash_commands.h"

namespace ordano {

namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;

namespace {

struct Override {
  const char* name;
  const char* value;
};
// The longest a first call that saw its command end waits for the
// streaming task to send the last deltas before the end event goes out.
constexpr std::chrono::seconds kFirstCallDrainWait{2};

// Plain, uncoloured, unpaged output in a terminal nobody looks at.
constexpr Override kUnifiedExecEnv[] = {
    {"NO_COLOR", "1"},        {"TERM", "dumb"},     {"LANG", "C.UTF-8"}, {"LC_CTYPE", "C.UTF-8"},
    {"LC_ALL", "C.UTF-8"},    {"COLORTERM", ""},    {"PAGER", "cat"},    {"GIT_PAGER", "cat"},
};


// Four bytes to a token, rounded up: 0 bytes give 0, 4 give 1 and 9 give 3.
std::uint64_t token_count_of(std::size_t bytes) { return (static_cast<std::uint64_t>(bytes) + 3) / 4; }

// Each thread has its own generator, so no lock is needed for it. Numbers can repeat;
// allocate_process_id sorts that out against the reserved ids.
std::string draw_process_id() {
  thread_local std::mt19937 generator{std::random_device{}()};
  std::uniform_int_distribution<int> range(kMinProcessId, kMaxProcessId);
  return std::to_string(range(generator));
}

// For display only: words are not quoted, so the result cannot be split back reliably. The space
// depends on text already being there, so a leading empty word leaves none: "" and "ls" give "ls".
std::string join_words(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) {
    if (!out.empty()) out.push_back(' ');
    out += w;
  }
  return out;
}

void emit_waiting_status(const UnifiedExecContext& context, const std::vector<std::string>& command) {
  context.session->send_event(*context.turn,
                              BackgroundEventEvent{"Waiting for `" + unified_exec_command_display(command) + "`"});
}

}  // namespace

std::uint64_t clamp_yield_time_ms(std::uint64_t ms) noexcept { return std::clamp(ms, kMinYieldTimeMs, kMaxYieldTimeMs); }

// Out of the anonymous namespace: coroutine frames of the manager's calls
// hold them.
namespace unified_detail {

// What collection gives: the text for the model and the bytes as read.
struct Collected {
  std::string raw;               // what was kept of the bytes
  std::string text;              // what was kept, as text
  // Includes a middle that was not kept, so token counts stand for the whole output; otherwise it
  // equals text.size().
  std::uint64_t text_bytes = 0;  // the length of the whole text
  // The answer for the model, cut to the token budget.
  std::string output;
  std::chrono::nanoseconds wall_time{0};
};

// Where `bytes` ends before a character it holds only the start of.
std::size_t whole_characters_end(std::string_view bytes) {
  // Steps back over at most three continuation bytes to the byte that leads them, then compares
  // the length it announces with what is there. For 61 E2 82 the lead E2 announces 3 bytes and
  // only 2 are present, so the end is 1; with AC added the character is complete and the end is 4.
  std::size_t i = bytes.size();
  std::size_t continuation = 0;
  while (i > 0 && continuation < 3 && (static_cast<unsigned char>(bytes[i - 1]) & 0xC0) == 0x80) {
    --i;
    ++continuation;
  }
  // Empty, or nothing but continuation bytes: there is no started character to hold back, so
  // everything stays for the lossy conversion.
  if (i == 0) return bytes.size();
  const auto lead = static_cast<unsigned char>(bytes[i - 1]);
  // A byte that leads nothing counts as length 1, which can never exceed the bytes present, so
  // malformed endings are kept.
  const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  return length > continuation + 1 ? i - 1 : bytes.size();
}

// Where `bytes` starts after the rest of a character cut off in front.
std::size_t whole_characters_start(std::string_view bytes) {
  // A UTF-8 character has at most three continuation bytes, so no more are skipped: 82 AC 62 gives
  // 2. A longer run is malformed and its rest stays.
  std::size_t i = 0;
  while (i < bytes.size() && i < 3 && (static_cast<unsigned char>(bytes[i]) & 0xC0) == 0x80) ++i;
  return i;
}

// Both ends count as boundaries, so the loops that move a cut to a boundary stop there and never
// read past the text.
bool char_boundary(std::string_view text, std::size_t at) {
  return at == 0 || at >= text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
}

// The text and the answer of an output whose middle was not kept, as
// formatted_truncate_text gives them for the whole: the line count and the
// truncation count still cover every byte.
void summarize_omitted(const CollectedOutput& got, TruncationPolicy policy, Collected& c) {
  const std::string_view head(got.head());
  const std::string_view tail = got.tail();
  const std::size_t head_end = whole_characters_end(head);
  const std::size_t tail_begin = whole_characters_start(tail);
  const std::string head_text = quenlor::codec::lossy_utf8(head.substr(0, head_end));
  const std::string tail_text = quenlor::codec::lossy_utf8(tail.substr(tail_begin));
  // Bytes trimmed at the two seams count as omitted too. With 1000 bytes dropped, 2 trimmed from
  // the head and 1 from the tail, the sum is 1003.
  const std::uint64_t omitted = got.omitted_bytes() + (head.size() - head_end) + tail_begin;
  c.text_bytes = head_text.size() + omitted + tail_text.size();
  c.text = head_text + tail_text;

  std::uint64_t lines = static_cast<std::uint64_t>(std::count(head_text.begin(), head_text.end(), '\n')) +
                        got.omitted_line_feeds() +
                        static_cast<std::uint64_t>(std::count(tail_text.begin(), tail_text.end(), '\n'));
  // A last line without a line feed is still a line. A head "a\nb\n", 5 omitted line feeds and a
  // tail "c\nd" give 2 + 5 + 1, and one more for "d": 9.
  if (!tail_text.empty() && tail_text.back() != '\n') ++lines;
  const std::uint64_t budget = policy.byte_budget();
  // The budget is split in halves, with an odd byte going to the tail: 1001 gives 500 and 501. The
  // head's cut then moves back and the tail's moves forward, so a character on a cut is dropped
  // whole and the budget is not exceeded.
  std::size_t head_keep = static_cast<std::size_t>(std::min<std::uint64_t>(budget / 2, head_text.size()));
  while (head_keep > 0 && !char_boundary(head_text, head_keep)) --head_keep;
  const std::size_t tail_budget =
      static_cast<std::size_t>(std::min<std::uint64_t>(budget - budget / 2, tail_text.size()));
  std::size_t tail_from = tail_text.size() - tail_budget;
  while (tail_from < tail_text.size() && !char_boundary(tail_text, tail_from)) ++tail_from;
  // At most the length of the two kept texts, which text_bytes contains, so the subtraction below
  // cannot wrap around.
  const std::uint64_t shown = std::min<std::uint64_t>(budget, head_text.size() + tail_text.size());
  c.output = "Total output lines: " + std::to_string(lines) + "\n\n";
  c.output.append(head_text, 0, head_keep);
  c.output += "…" + std::to_string(approx_token_count(c.text_bytes - shown)) + " tokens truncated…";
  c.output.append(tail_text, tail_from);
}

asio::awaitable<Collected> collect(const std::shared_ptr<UnifiedExecSession>& session, std::uint64_t yield_ms,
                                   std::optional<std::uint64_t> max_output_tokens) {
  const std::uint64_t max_tokens = max_output_tokens.value_or(kDefaultMaxOutputTokens);
  const auto start = Clock::now();
  // The time runs from here, so what it took to open a session or send input is not taken from it.
  const auto deadline = start + std::chrono::milliseconds(clamp_yield_time_ms(yield_ms));
  Collected c;
  const CollectedOutput got = co_await collect_output_until_deadline(session->buffer(), session->output_signal(),
                                                                     session->exit_token(), deadline);
  c.wall_time = std::max(std::chrono::nanoseconds(0), std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start));
  c.raw = got.bytes();
  // Formatting only the kept bytes would count too few lines and tokens, so an output with a gap
  // has its own path.
  if (got.omitted_bytes() > 0) {
    summarize_omitted(got, TruncationPolicy::tokens(max_tokens), c);
    co_return c;
  }
  c.text = quenlor::codec::lossy_utf8(c.raw);
  c.text_bytes = c.text.size();
  c.output = formatted_truncate_text(c.text, TruncationPolicy::tokens(max_tokens));
  co_return c;
}

std::string rejected(const std::string& text) { return "Rejected(" + debug_quoted(text) + ")"; }

// A cancellation filter that lets nothing through.
asio::cancellation_type no_cancellation(asio::cancellation_type) { return asio::cancellation_type::none; }

}  // namespace unified_detail

using unified_detail::collect;
using unified_detail::Collected;
using unified_detail::rejected;

std::string unified_exec_command_display(const std::vector<std::string>& command) {
  if (const auto invocation = extract_bash_command(command)) return std::string(invocation->script);
  return join_words(command);
}

// Gathers output until the deadline, or until the command has exited and stayed quiet for
// kPostExitQuiet. The buffer is looked at before the clock, so a deadline already past still
// returns what is waiting there. The parameters are taken by value because the coroutine's frame
// must keep them alive while it is suspended.
asio::awaitable<CollectedOutput> collect_output_until_deadline(std::shared_ptr<UnifiedExecSession::Buffer> buffer,
                                                               quenlor::async::Notify output_signal,
                                                               quenlor::async::Latch exit_token,
                                                               Clock::time_point deadline) {
  CollectedOutput collected;
  bool exited = exit_token.is_set();
  for (;;) {
    bool drained = false;
    quenlor::async::Notify::Ticket ticket;
    {
      // A blocking mutex, so its scope must contain no co_await: the thread would be held up, and
      // the coroutine might resume on another one.
      std::lock_guard lock(buffer->mutex);
      if (!buffer->state.chunks.empty()) {
        for (const auto& chunk : buffer->state.drain()) collected.append(chunk);
        drained = true;
      } else {
        // Registered before the lock goes, so a chunk pushed in between
        // still wakes this wait.
        ticket = output_signal.prepare();
      }
    }
    exited = exited || exit_token.is_set();
    const auto now = Clock::now();
    // After a drain no ticket was prepared, so the loop has to look at the buffer again before it
    // can wait.
    if (drained) {
      if (now >= deadline) co_return collected;
      continue;
    }
    if (now >= deadline) co_return collected;
    const auto remaining = deadline - now;
    // The exit can be seen before the last output has arrived. Each signal starts a new quiet
    // period, with the deadline still bounding the whole. The exit token is left out of this wait:
    // it is already set and would end it at once, over and over.
    if (exited) {
      const auto waited = co_await (output_signal.wait(ticket) ||
                                    sleep_for(std::min<Clock::duration>(remaining, kPostExitQuiet)));
      if (waited.index() == 1) co_return collected;
      continue;
    }
    // Index 0 is new output and 1 the exit; both go round again, the latter into the quiet-period
    // branch. Index 2 is the deadline.
    const auto waited = co_await (output_signal.wait(ticket) || exit_token.wait() || sleep_for(remaining));
    if (waited.index() == 2) co_return collected;
  }
}

asio::awaitable<UnifiedExecSessionOpener::Result> SandboxedSessionOpener::open(UnifiedExecSessionManager& manager,
                                                                               const UnifiedExecRequest& request,
                                                                               const UnifiedExecContext& context) {
  // Tested first because front() and begin() + 1 below need at least one word.
  if (request.command.empty()) co_return rejected(UnifiedExecError{UnifiedExecError::MissingCommandLine{}}.display());
  const UnifiedExecTurn& turn = *context.turn;
  CommandSpec spec;
  spec.program = request.command.front();
  spec.args.assign(request.command.begin() + 1, request.command.end());
  spec.cwd = request.cwd;
  spec.env = request.env;
  spec.sandbox_permissions = request.sandbox_permissions;
  spec.justification = request.justification;
  const SandboxKind kind = turn.sandbox_kind.value_or(platform_sandbox_kind(turn.sandbox_policy));
  auto transformed =
      SandboxManager::transform(std::move(spec), turn.sandbox_policy, kind, turn.cwd, turn.linux_sandbox_exe,
                                turn.agent_home);
  // A command that could not be fitted to its sandbox is not started at all; there is no second
  // attempt without one.
  if (const auto* failure = std::get_if<SandboxTransformError>(&transformed)) co_return rejected(failure->message());
  auto opened = co_await manager.open_session_with_exec_env(std::get<ExecEnv>(transformed));
  if (auto* session = std::get_if<std::shared_ptr<UnifiedExecSession>>(&opened)) co_return std::move(*session);
  const auto& error = std::get<UnifiedExecError>(opened);
  // A denial by the sandbox reads "Ordano(...)", other failures "Rejected(...)".
  // open_session_with_sandbox wraps either text in the same CreateSession error, so the prefix is
  // all that tells them apart afterwards.
  if (std::holds_alternative<UnifiedExecError::SandboxDenied>(error.value)) {
    co_return "Ordano(" + debug_quoted(error.display()) + ")";
  }
  co_return rejected(error.display());
}

// A null opener selects SandboxedSessionOpener, so opener_ can be used without a test.
UnifiedExecSessionManager::UnifiedExecSessionManager(asio::any_io_executor executor,
                                                     std::shared_ptr<UnifiedExecSessionOpener> opener)
    : executor_(std::move(executor)),
      opener_(opener ? std::move(opener) : std::make_shared<SandboxedSessionOpener>()) {}

UnifiedExecSessionManager::~UnifiedExecSessionManager() {
  // Nobody can hold the store lock once the owner lets the manager go;
  // sessions still running would otherwise outlive it.
  for (auto& [id, entry] : store_.sessions) entry.session->terminate();
  // These are weak references: a session in its first call belongs to that call and may be gone by
  // now.
  for (auto& [id, opening] : opening_) {
    if (const auto session = opening.lock()) session->terminate();
  }
  store_.sessions.clear();
  store_.reserved_ids.clear();
  opening_.clear();
}

std::map<std::string, std::string> UnifiedExecSessionManager::apply_unified_exec_env(
    std::map<std::string, std::string> env) {
  // Assignment replaces what the environment already holds, so an inherited TERM=xterm becomes
  // TERM=dumb.
  for (const auto& o : kUnifiedExecEnv) env[o.name] = o.value;
  return env;
}

std::vector<std::string_view> UnifiedExecSessionManager::unified_exec_env_names() {
  std::vector<std::string_view> names;
  for (const auto& o : kUnifiedExecEnv) names.emplace_back(o.name);
  return names;
}

// Draws an id and reserves it in one step under the lock, so two calls cannot get the same one.
// insert reports false for an id already taken, and the loop draws again after letting the lock
// go.
asio::awaitable<std::string> UnifiedExecSessionManager::allocate_process_id() {
  for (;;) {
    auto held = co_await store_lock_.lock();
    std::string id = draw_process_id();
    if (store_.reserved_ids.insert(id).second) co_return id;
  }
}

asio::awaitable<void> UnifiedExecSessionManager::release_process_id(std::string process_id) {
  // Declared outside the locked block, so the removed entry, and perhaps the last reference to its
  // session, is destroyed after the lock is released.
  std::optional<SessionEntry> removed;
  {
    auto held = co_await store_lock_.lock();
    removed = store_.remove(process_id);
    opening_.erase(process_id);
  }
}

asio::awaitable<void> UnifiedExecSessionManager::terminate_all_sessions() {
  std::unordered_map<std::string, SessionEntry> taken;
  std::unordered_map<std::string, std::weak_ptr<UnifiedExecSession>> opening;
  {
    auto held = co_await store_lock_.lock();
    taken = std::move(store_.sessions);
    // A moved-from map is valid but its content is unspecified, so it is cleared explicitly.
    store_.sessions.clear();
    store_.reserved_ids.clear();
    opening = std::move(opening_);
    opening_.clear();
  }
  for (auto& [id, entry] : taken) entry.session->terminate();
  // A command still in its first call ends too: its id is no longer
  // reserved, so it is not stored afterwards either.
  for (auto& [id, weak] : opening) {
    if (const auto session = weak.lock()) session->terminate();
  }
}

asio::awaitable<std::pair<std::size_t, std::size_t>> UnifiedExecSessionManager::counts() {
  auto held = co_await store_lock_.lock();
  co_return std::pair{store_.sessions.size(), store_.reserved_ids.size()};
}

// Starts an already transformed command in a terminal. The opener calls back into this function,
// which is why it gets the manager passed to it.
asio::awaitable<OpenedSession> UnifiedExecSessionManager::open_session_with_exec_env(const ExecEnv& env) {
  const auto& command = env.params.command;
  if (command.empty()) co_return UnifiedExecError{UnifiedExecError::MissingCommandLine{}};
  auto spawned = spawn_pty_process(executor_, command.front(), std::vector<std::string>(command.begin() + 1, command.end()),
                                   env.params.cwd, env.params.env, env.params.arg0);
  if (auto* failure = std::get_if<std::string>(&spawned)) {
    co_return UnifiedExecError{UnifiedExecError::CreateSession{std::move(*failure)}};
  }
  SpawnedPty pty = std::get<SpawnedPty>(std::move(spawned));
  // This may give an error as well as a session. The SandboxDenied that
  // SandboxedSessionOpener::open looks for comes from here, since the other failures in this
  // function are of other kinds.
  auto session = co_await UnifiedExecSession::from_spawned(std::move(pty), env.sandbox, executor_);
  co_return session;
}

asio::awaitable<OpenedSession> UnifiedExecSessionManager::open_session_with_sandbox(
    const TerminalCommandRequest& request, const UnifiedExecContext& context, const std::filesystem::path& cwd) {
  const UnifiedExecTurn& turn = *context.turn;
  UnifiedExecRequest open_request;
  open_request.command = request.command;
  open_request.cwd = cwd;
  // The fixed terminal variables go on last, so they win over what the environment policy lets
  // through.
  open_request.env = apply_unified_exec_env(create_env(turn.shell_environment_policy, turn.credential_variables));
  open_request.sandbox_permissions = request.sandbox_permissions;
  open_request.justification = request.justification;
  auto opened = co_await opener_->open(*this, open_request, context);
  if (auto* session = std::get_if<std::shared_ptr<UnifiedExecSession>>(&opened)) co_return std::move(*session);
  co_return UnifiedExecError{UnifiedExecError::CreateSession{std::get<std::string>(std::move(opened))}};
}

// Progress of one first call. run_exec_command fills it in step by step; exec_command owns it and
// reads it after an exception, when the inner coroutine's own variables are gone.
struct UnifiedExecSessionManager::CallState {
  std::shared_ptr<UnifiedExecSession> session;  // once opened
  std::shared_ptr<SharedTranscript> transcript;
  Clock::time_point started;
  // Tells the clean-up whether it still has to start the streaming task itself.
  bool streaming = false;
  // The end of the command is reported (or left to its exit watcher).
  bool handed_off = false;
};

asio::awaitable<UnifiedExecResult> UnifiedExecSessionManager::exec_command(TerminalCommandRequest request,
                                                                           UnifiedExecContext context) {
  CallState call;
  // co_await is not allowed inside a catch handler, so the exception is kept here and the clean-up
  // runs after the block.
  std::exception_ptr abandoned;
  try {
    co_return co_await run_exec_command(request, context, call);
  } catch (...) {
    abandoned = std::current_exception();
  }
  // The call was cancelled (its turn interrupted) or failed before it
  // answered: its command must not run on unseen under an id that stays
  // reserved for good. The clean-up itself is not cancelled again.
  co_await asio::this_coro::reset_cancellation_state(unified_detail::no_cancellation);
  // Without a session nothing was started and only the id is freed. After a hand-off the end has
  // been reported, or a watcher will do it, and a second report would be wrong.
  if (call.session && !call.handed_off) {
    call.session->terminate();
    // The exit watcher reports once the output has drained, which only a
    // streaming task tells.
    if (!call.streaming) start_streaming_output(call.session, context, call.transcript);
    spawn_exit_watcher(call.session, context, request.command, request.workdir.value_or(context.turn->cwd),
                       request.process_id, call.transcript, call.started);
  }
  co_await release_process_id(request.process_id);
  std::rethrow_exception(abandoned);
}

asio::awaitable<UnifiedExecResult> UnifiedExecSessionManager::run_exec_command(const TerminalCommandRequest& request,
                                                                               const UnifiedExecContext& context,
                                                                               CallState& call) {
  const std::filesystem::path cwd = request.workdir.value_or(context.turn->cwd);
  auto opened = co_await open_session_with_sandbox(request, context, cwd);
  if (auto* failure = std::get_if<UnifiedExecError>(&opened)) {
    // The id was reserved before the command could start, so a failed opening has to give it back.
    co_await release_process_id(request.process_id);
    co_return std::move(*failure);
  }
  auto session = std::get<std::shared_ptr<UnifiedExecSession>>(std::move(opened));
  auto transcript = std::make_shared<SharedTranscript>();
  // Recorded before the next suspension: if the call is cancelled while it waits for the lock,
  // exec_command must find the session here to end it.
  call.session = session;
  call.transcript = transcript;
  call.started = Clock::now();
  bool reserved = false;
  {
    auto held = co_await store_lock_.lock();
    reserved = store_.reserved_ids.count(request.process_id) > 0;
    // Until store_session runs, this entry is the only way terminate_all_sessions can reach the
    // session.
    if (reserved) opening_[request.process_id] = session;
  }
  // Its sessions were terminated while it opened.
  if (!reserved) session->terminate();
  // Started for a session just terminated as well: the exit path below waits for the drained
  // signal, which depends on this task.
  start_streaming_output(session, context, transcript);
  call.streaming = true;
  const auto started = Clock::now();
  call.started = started;
  Collected c = co_await collect(session, request.yield_time_ms, request.max_output_tokens);
  const auto exit_code = session->exit_code();
  // Either sign is enough, so a known exit code counts even if has_exited does not say so yet.
  const bool has_exited = session->has_exited() || exit_code.has_value();

  UnifiedExecResponse response;
  response.call_id = context.call_id;
  response.chunk_id = generate_chunk_id();
  response.wall_time = c.wall_time;
  response.exit_code = exit_code;
  response.original_token_count = token_count_of(c.text_bytes);
  response.command = request.command;
  if (has_exited) {
    // The end event follows every delta: the streaming task ends once the
    // output closes (or shortly after the exit), so this wait is short.
    if (!session->drained_signal().is_set()) {
      co_await (session->drained_signal().wait() || sleep_for(kFirstCallDrainWait));
    }
    // The event carries -1 when no exit code is known, while the response leaves the code absent.
    emit_exec_end_for_unified_exec(context, request.command, cwd, request.process_id, *transcript, c.output,
                                   exit_code.value_or(-1), c.wall_time);
    // Set before the next co_await, so a cancellation during the release does not lead
    // exec_command to report the end a second time.
    call.handed_off = true;
    co_await release_process_id(request.process_id);
    // A denial replaces the whole response, but only after the end event has gone out and the id
    // is free.
    if (auto denied = session->check_for_sandbox_denial_with_text(c.text)) co_return std::move(*denied);
  } else {
    const bool stored =
        co_await store_session(session, context, request.process_id, request.command, cwd, transcript, started);
    call.handed_off = true;  // stored, or ended with its exit watcher
    // A process id in the response means that write_stdin can reach the session, so it is set only
    // for a stored one.
    if (stored) {
      emit_waiting_status(context, request.command);
      response.process_id = request.process_id;
    }
  }
  response.output = std::move(c.output);
  response.raw_output = std::move(c.raw);
  co_return response;
}

// Puts a running session into the store and starts its exit watcher; false means the id was no
// longer reserved and the session was ended instead. A cancellation while waiting for the lock
// leaves handed_off unset, so exec_command cleans up.
asio::awaitable<bool> UnifiedExecSessionManager::store_session(
    std::shared_ptr<UnifiedExecSession> session, const UnifiedExecContext& context, const std::string& process_id,
    const std::vector<std::string>& command, const std::filesystem::path& cwd,
    std::shared_ptr<SharedTranscript> transcript, Clock::time_point started) {
  SessionEntry entry{session, context, process_id, command, started};
  std::size_t count = 0;
  std::optional<SessionEntry> replaced;
  bool stored = false;
  {
    auto held = co_await store_lock_.lock();
    opening_.erase(process_id);
    // Freed while the first call collected: the agent has let its sessions
    // go, and this one must not stay behind running.
    stored = store_.reserved_ids.count(process_id) > 0;
    if (stored) {
      // Done before the insertion, so the new session cannot be the one pruned.
      prune_sessions_if_needed(store_);
      // try_emplace leaves its argument untouched when the key exists, so entry can still be moved
      // from below. The entry it displaces goes to `replaced` and is destroyed outside the lock.
      auto [it, inserted] = store_.sessions.try_emplace(process_id, std::move(entry));
      if (!inserted) {
        replaced = std::move(it->second);
        it->second = std::move(entry);
      }
      count = store_.sessions.size();
    }
  }
  if (!stored) {
    session->terminate();
    // The watcher is started for an ended session too, so that its end is still reported.
    spawn_exit_watcher(std::move(session), context, command, cwd, process_id, std::move(transcript), started);
    co_return false;
  }
  // The count includes the new session, and the warning is repeated for each one stored at or
  // above the threshold.
  if (count >= kSessionWarningCount) {
    context.session->record_model_warning(
        *context.turn, "The maximum number of unified exec sessions you can keep open is " +
                           std::to_string(kSessionWarningCount) + " and you currently have " + std::to_string(count) +
                           " sessions open. Reuse older sessions or close them to prevent automatic pruning of old "
                           "session");
  }
  spawn_exit_watcher(std::move(session), context, command, cwd, process_id, std::move(transcript), started);
  co_return true;
}

// Sends input to a stored session and collects what follows; an empty input only collects. The
// lock is taken twice, before and after, so the entry may have vanished in between.
asio::awaitable<UnifiedExecResult> UnifiedExecSessionManager::write_stdin(TerminalWriteRequest request) {
  InputSender sender;
  std::shared_ptr<UnifiedExecSession> session;
  {
    auto held = co_await store_lock_.lock();
    const auto it = store_.sessions.find(request.process_id);
    if (it == store_.sessions.end()) {
      co_return UnifiedExecError{UnifiedExecError::UnknownSessionId{request.process_id}};
    }
    it->second.last_used = Clock::now();
    // The copied pointer keeps the session alive while the lock is free, even if its entry is
    // removed meanwhile.
    session = it->second.session;
    sender = session->input_sender();
  }
  if (!request.input.empty()) {
    // A program that reads nothing fills the terminal and then the input
    // queue; the call waits for room no longer than its yield time.
    const auto sent = co_await (sender.send(request.input) ||
                                sleep_for(std::chrono::milliseconds(clamp_yield_time_ms(request.yield_time_ms))));
    // Index 1 means the time ran out and index 0 with false that the input was not accepted; both
    // give the same error.
    if (sent.index() != 0 || !std::get<0>(sent)) co_return UnifiedExecError{UnifiedExecError::WriteToStdin{}};
    // This pause and the wait for room come before the collection sets its own deadline, so a call
    // can last longer than one yield time.
    co_await sleep_for(kInputSettle);
  }
  Collected c = co_await collect(session, request.yield_time_ms, request.max_output_tokens);

  UnifiedExecResponse response;
  response.chunk_id = generate_chunk_id();
  response.wall_time = c.wall_time;
  response.original_token_count = token_count_of(c.text_bytes);
  std::optional<SessionEntry> finished;
  UnifiedExecContext context;
  bool alive = false;
  {
    auto held = co_await store_lock_.lock();
    // Looked up again because the earlier iterator may have become invalid once the lock was
    // released.
    const auto it = store_.sessions.find(request.process_id);
    // Pruned or terminated while this call collected.
    if (it == store_.sessions.end()) {
      co_return UnifiedExecError{UnifiedExecError::UnknownSessionId{request.process_id}};
    }
    const SessionEntry& entry = it->second;
    response.exit_code = entry.session->exit_code();
    // Taken from the stored entry, so the answer points to the call that opened the session.
    response.call_id = entry.context.call_id;
    response.command = entry.command;
    context = entry.context;
    if (entry.session->has_exited()) {
      // The entry is destroyed after the lock is released. No end event is sent from here: the
      // watcher started by store_session reports the exit.
      finished = store_.remove(request.process_id);
    } else {
      alive = true;
      response.process_id = entry.process_id;
    }
  }
  // Sent outside the lock, from a copy of the context, since the entry may be gone by now. The
  // command was set on the only path that leads here.
  if (alive) emit_waiting_status(context, *response.command);
  response.output = std::move(c.output);
  response.raw_output = std::move(c.raw);
  co_return response;
}

}  // namespace ordano
