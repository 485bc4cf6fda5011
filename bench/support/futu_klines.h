#pragma once
// Made-up one-minute k-lines of HK.00700 with every field set, for the
// benchmarks of the Futu messages that carry them (history replies, k-line
// pushes): `count` bars a minute apart into the S2c record's kl_list.
#include <string>

namespace bench_support {

template <class S2c>
void fill_futu_klines(S2c& s2c, int count) {
  s2c.mutable_security()->set_market(1);
  s2c.mutable_security()->set_code("00700");
  s2c.set_name("TENCENT");
  for (int i = 0; i < count; ++i) {
    auto* k = s2c.add_kl_list();
    const double base = 300.0 + (i % 97) * 0.2;
    k->set_time("2024-01-02 09:" + std::to_string(10 + i % 50) + ":00");
    k->set_is_blank(false);
    k->set_high_price(base + 1.2);
    k->set_open_price(base);
    k->set_low_price(base - 0.8);
    k->set_close_price(base + 0.4);
    k->set_last_close_price(base - 0.2);
    k->set_volume(100000 + i * 37);
    k->set_turnover((100000.0 + i * 37) * base);
    k->set_turnover_rate(0.0123);
    k->set_pe(18.25);
    k->set_change_rate(0.133);
    k->set_timestamp(1704158400.0 + i * 60);
  }
}

}  // namespace bench_support
