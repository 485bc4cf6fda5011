#pragma once
// Ending a thread its owner holds, when the owner may be let go on that very
// thread: its last reference dropped in a callback the thread runs, or a
// coroutine frame holding it destroyed there. std::thread::join called on
// the thread itself throws std::system_error ("Resource deadlock avoided"),
// and thrown from a destructor it ends the program.
//
//   ~Owner() { process::join_unless_self(thread_); }
//
// On any other thread the thread is joined (true). On the thread itself it
// is detached (false) and finishes on its own once the owner's destructor
// has returned into it: whatever it still touches from then on must be its
// own (held by its closure), never the owner's members. A thread that is not
// joinable is left alone (true).

#include <thread>

namespace quenlor::process {

bool join_unless_self(std::thread& thread);

}  // namespace quenlor::process
