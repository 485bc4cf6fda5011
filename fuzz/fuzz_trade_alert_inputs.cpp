// libFuzzer target for what reaches the trade alerts from outside: the WAV
// the voice service answers (decoded for playback or refused with an
// AudioError; a decoded one holds whole frames), the fill time texts the
// broker writes (stale or not, never a failure), and fill records read as
// the run store holds them, replayed into events and worded (nothing
// fails, whatever the numbers).

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "app/audio/output.h"
#include "app/trade_alerts/fill_alerts.h"
#include "common/codec/record.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quenlor;
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0: {
      try {
        const audio::WavData wav = audio::decode_wav(text);
        if (wav.config.channels == 0 || wav.sample_count % wav.config.channels != 0) __builtin_trap();
      } catch (const audio::AudioError&) {
      }
      break;
    }
    case 1: {
      (void)app::trade_alerts::fill_is_stale(std::string(text), std::chrono::system_clock::now());
      break;
    }
    case 2: {
      std::vector<zir::LiveFillRecord> fills;
      try {
        fills = codec::read_json_text<std::vector<zir::LiveFillRecord>>(text);
      } catch (const codec::CodecError&) {
        return 0;
      }
      const std::vector<zir::LiveFillRecord> fresh(fills.begin() + static_cast<std::ptrdiff_t>(fills.size() / 2),
                                                   fills.end());
      for (const auto& event : app::trade_alerts::fill_events(fills, fresh, std::string("usd"))) {
        const auto alert = app::trade_alerts::fill_alert(event, "s - t/u_v", " tws ");
        if (alert.title.empty()) __builtin_trap();
      }
      break;
    }
  }
  return 0;
}
