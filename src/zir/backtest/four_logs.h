#pragma once
// The natural logs of four doubles at once, each bit for bit the value
// std::log gives. The equity series' figures must not move by a bit, yet a
// run takes a log for every bar it holds a position, and std::log one value
// at a time is most of what those walks cost.
//
// Each log is worked out as a sum of two doubles to within about 2^-68 of
// its value, then rounded: that is its correctly rounded value unless the
// sum lies within 0.03 units in the last place of the midpoint between two
// doubles. Outside that band the library's log, whose error before its own
// rounding stays under 0.02 units in the last place (a worst case of 0.519
// units after it), rounds the same way. The lanes inside the band, and
// zero, negative, infinite, NaN and extreme inputs, are left to std::log.
//
// The method: q = 2^k m with m in [0x1.6bp-1, twice that); the bits below
// m's exponent pick one of 128 intervals, each with an inverse c' of a
// point inside it and -log c' as two doubles; r = m c' - 1 comes out
// exactly as two doubles (|r| <= 2^-8), and log q = k log 2 - log c' +
// log(1 + r), the last from its series to r^8. The interval holding 1 has
// c' = 1, so that a value near 1 has a log near 0 without cancellation.
//
// Needs AVX2 and FMA (has_logs_of_four); called from functions built for
// both.
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>

#include <cmath>
#include <cstdint>

#include "common/cpu_features.h"

namespace zir::four_logs_detail {

struct alignas(32) Interval {
  double inverse;   // c'
  double log_high;  // -log c' = log_high + log_low (to 400 bits, then split)
  double log_low;
  double unused;
};

// Interval i holds the m whose bits less kOffset have i in bits 45-51.
constexpr std::uint64_t kOffset = 0x3FE6B00000000000;
constexpr int kIntervals = 128;

alignas(64) inline constexpr Interval kIntervalTable[kIntervals] = {
    {0x1.6816816816817p+0, -0x1.5d5bddf595f31p-2, -0x1.d5f75b9a23ae4p-59, 0.0},
    {0x1.661ec6a5122f9p+0, -0x1.57bf753c8d1fbp-2, 0x1.2908d15f88b63p-57, 0.0},
    {0x1.642c8590b2164p+0, -0x1.522ae0738a3d7p-2, -0x1.3840b263acb43p-56, 0.0},
    {0x1.623fa77016240p+0, -0x1.4c9e09e172c3dp-2, 0x1.123615b147a5fp-58, 0.0},
    {0x1.6058160581606p+0, -0x1.4718dc271c41cp-2, -0x1.d8fb4c14c56eep-56, 0.0},
    {0x1.5e75bb8d015e7p+0, -0x1.419b423d5e8c6p-2, -0x1.5b7648704e721p-58, 0.0},
    {0x1.5c9882b931057p+0, -0x1.3c25277333183p-2, -0x1.152d81af5713ap-56, 0.0},
    {0x1.5ac056b015ac0p+0, -0x1.36b6776be1116p-2, 0x1.324f0e8838590p-58, 0.0},
    {0x1.58ed2308158edp+0, -0x1.314f1e1d35ce3p-2, -0x1.22966f61a3c23p-56, 0.0},
    {0x1.571ed3c506b3ap+0, -0x1.2bef07cdc9355p-2, 0x1.22dad7fd86088p-56, 0.0},
    {0x1.5555555555555p+0, -0x1.269621134db91p-2, -0x1.e0efadd9db02ap-56, 0.0},
    {0x1.5390948f40febp+0, -0x1.214456d0eb8d5p-2, 0x1.50a2dca28b3edp-58, 0.0},
    {0x1.51d07eae2f815p+0, -0x1.1bf99635a6b95p-2, 0x1.e9575c2124912p-56, 0.0},
    {0x1.5015015015015p+0, -0x1.16b5ccbacfb73p-2, -0x1.56fbd28b40935p-56, 0.0},
    {0x1.4e5e0a72f0539p+0, -0x1.1178e8227e47ap-2, -0x1.b8ce2d07f1cb7p-56, 0.0},
    {0x1.4cab88725af6ep+0, -0x1.0c42d676162e2p-2, 0x1.5a74e18a8bb85p-56, 0.0},
    {0x1.4afd6a052bf5bp+0, -0x1.07138604d5864p-2, 0x1.24e912b16ec8bp-60, 0.0},
    {0x1.49539e3b2d067p+0, -0x1.01eae5626c691p-2, -0x1.d9f5bd0b5b348p-57, 0.0},
    {0x1.47ae147ae147bp+0, -0x1.f991c6cb3b37ap-3, -0x1.ecca0cdf30143p-58, 0.0},
    {0x1.460cbc7f5cf9ap+0, -0x1.ef5ade4dcffe5p-3, -0x1.7754d2238f75fp-58, 0.0},
    {0x1.446f86562d9fbp+0, -0x1.e530effe71013p-3, 0x1.f7627ef82f3f0p-57, 0.0},
    {0x1.42d6625d51f87p+0, -0x1.db13db0d48941p-3, 0x1.8af715b0349a4p-57, 0.0},
    {0x1.4141414141414p+0, -0x1.d1037f2655e7bp-3, 0x1.3f3adb7b71cbcp-58, 0.0},
    {0x1.3fb013fb013fbp+0, -0x1.c6ffbc6f00f71p-3, 0x1.ae58b2c57a4a5p-57, 0.0},
    {0x1.3e22cbce4a902p+0, -0x1.bd087383bd8aap-3, 0x1.1165504ad749ep-59, 0.0},
    {0x1.3c995a47babe7p+0, -0x1.b31d8575bce3bp-3, 0x1.0d4eace1aa537p-59, 0.0},
    {0x1.3b13b13b13b14p+0, -0x1.a93ed3c8ad9e5p-3, -0x1.bcafa9de97202p-57, 0.0},
    {0x1.3991c2c187f63p+0, -0x1.9f6c407089663p-3, 0x1.52979a7e86605p-57, 0.0},
    {0x1.3813813813814p+0, -0x1.95a5adcf70182p-3, -0x1.8a16283fdbd1cp-57, 0.0},
    {0x1.3698df3de0748p+0, -0x1.8beafeb38fe8fp-3, 0x1.54aae92cd0b87p-59, 0.0},
    {0x1.3521cfb2b78c1p+0, -0x1.823c16551a3c0p-3, -0x1.6dcd318f4187ep-57, 0.0},
    {0x1.33ae45b57bcb2p+0, -0x1.7898d85444c74p-3, -0x1.be3dbaf3ec804p-60, 0.0},
    {0x1.323e34a2b10bfp+0, -0x1.6f0128b756ab9p-3, 0x1.37967087859b9p-59, 0.0},
    {0x1.30d190130d190p+0, -0x1.6574ebe8c1339p-3, -0x1.c5961e173bc82p-57, 0.0},
    {0x1.2f684bda12f68p+0, -0x1.5bf406b543db0p-3, 0x1.1f5b44c0df7f7p-61, 0.0},
    {0x1.2e025c04b8097p+0, -0x1.527e5e4a1b58dp-3, 0x1.b8d4b411cadffp-60, 0.0},
    {0x1.2c9fb4d812ca0p+0, -0x1.4913d8333b563p-3, 0x1.0d5604930f137p-58, 0.0},
    {0x1.2b404ad012b40p+0, -0x1.3fb45a59928cap-3, 0x1.d87e6a354d057p-57, 0.0},
    {0x1.29e4129e4129ep+0, -0x1.365fcb0159014p-3, -0x1.bea08d2dca256p-57, 0.0},
    {0x1.288b01288b013p+0, -0x1.2d1610c86813dp-3, -0x1.d997036941a6dp-60, 0.0},
    {0x1.27350b8812735p+0, -0x1.23d712a49c201p-3, -0x1.51c7e9efae297p-57, 0.0},
    {0x1.25e22708092f1p+0, -0x1.1aa2b7e23f729p-3, -0x1.6e44389934420p-57, 0.0},
    {0x1.2492492492492p+0, -0x1.1178e8227e47ap-3, 0x1.0e63a5f01c693p-58, 0.0},
    {0x1.23456789abcdfp+0, -0x1.08598b59e3a07p-3, 0x1.fd7009902bf32p-57, 0.0},
    {0x1.21fb78121fb78p+0, -0x1.fe89139dbd565p-4, 0x1.ac9f4215f9394p-58, 0.0},
    {0x1.20b470c67c0d9p+0, -0x1.ec739830a1126p-4, -0x1.eea033743f95bp-58, 0.0},
    {0x1.1f7047dc11f70p+0, -0x1.da7276384469ep-4, -0x1.401fa71733017p-58, 0.0},
    {0x1.1e2ef3b3fb874p+0, -0x1.c885801bc4b20p-4, 0x1.5c734aa6598fcp-58, 0.0},
    {0x1.1cf06ada2811dp+0, -0x1.b6ac88dad5b1dp-4, 0x1.002bf768e52d0p-58, 0.0},
    {0x1.1bb4a4046ed29p+0, -0x1.a4e7640b1bc38p-4, 0x1.9b5ca203e4259p-58, 0.0},
    {0x1.1a7b9611a7b96p+0, -0x1.9335e5d594988p-4, 0x1.478a85704ccb7p-58, 0.0},
    {0x1.19453808ca29cp+0, -0x1.8197e2f40e3f0p-4, 0x1.230690020895fp-59, 0.0},
    {0x1.1811811811812p+0, -0x1.700d30aeac0e8p-4, -0x1.a36a677b4c8b2p-59, 0.0},
    {0x1.16e0689427379p+0, -0x1.5e95a4d9791cdp-4, 0x1.4c78ba3a3baf6p-58, 0.0},
    {0x1.15b1e5f75270dp+0, -0x1.4d3115d207eacp-4, -0x1.da7d0b1e10b2fp-60, 0.0},
    {0x1.1485f0e0acd3bp+0, -0x1.3bdf5a7d1ee5ep-4, -0x1.f52eda76b68acp-60, 0.0},
    {0x1.135c81135c811p+0, -0x1.2aa04a44717a1p-4, -0x1.aea2c72d05c08p-58, 0.0},
    {0x1.12358e75d3033p+0, -0x1.1973bd1465561p-4, 0x1.7aac1b3d35680p-58, 0.0},
    {0x1.1111111111111p+0, -0x1.08598b59e3a06p-4, 0x1.dd7009902bf32p-58, 0.0},
    {0x1.0fef010fef011p+0, -0x1.eea31c006b87cp-5, 0x1.7c9f9276f6cd8p-60, 0.0},
    {0x1.0ecf56be69c90p+0, -0x1.ccb73cdddb2d0p-5, 0x1.e48fb0500efd5p-59, 0.0},
    {0x1.0db20a88f4696p+0, -0x1.aaef2d0fb1108p-5, -0x1.68d4eed0b82aep-59, 0.0},
    {0x1.0c9714fbcda3bp+0, -0x1.894aa149fb34bp-5, 0x1.2ba0b44cfaee5p-59, 0.0},
    {0x1.0b7e6ec259dc8p+0, -0x1.67c94f2d4bb65p-5, -0x1.0413e6505e5f9p-59, 0.0},
    {0x1.0a6810a6810a7p+0, -0x1.466aed42de3f9p-5, 0x1.9badefe942718p-60, 0.0},
    {0x1.0953f39010954p+0, -0x1.252f32f8d1840p-5, -0x1.ae021b67a9ba8p-61, 0.0},
    {0x1.0842108421084p+0, -0x1.0415d89e74440p-5, -0x1.c05cf1d753621p-59, 0.0},
    {0x1.073260a47f7c6p+0, -0x1.c63d2ec14aad7p-6, -0x1.8fe7acbca131dp-63, 0.0},
    {0x1.0624dd2f1a9fcp+0, -0x1.8492528c8cac5p-6, 0x1.d192d0619fa68p-60, 0.0},
    {0x1.05197f7d73404p+0, -0x1.432a925980cbcp-6, 0x1.8cdaf39004193p-60, 0.0},
    {0x1.0410410410410p+0, -0x1.0205658935837p-6, -0x1.27c8e8416e717p-60, 0.0},
    {0x1.03091b51f5e1ap+0, -0x1.82448a388a283p-7, -0x1.04b16137f0970p-62, 0.0},
    {0x1.0204081020408p+0, -0x1.010157588de69p-7, -0x1.46662d417cecep-62, 0.0},
    {0x1.0101010101010p+0, -0x1.0080559588b25p-8, -0x1.f96638cf63675p-62, 0.0},
    {0x1.0000000000000p+0, 0x0.0p+0, 0x0.0p+0, 0.0},
    {0x1.fc07f01fc07f0p-1, 0x1.fe02a6b106799p-8, -0x1.e44b7e3711e7fp-67, 0.0},
    {0x1.f81f81f81f820p-1, 0x1.fc0a8b0fc03c4p-7, -0x1.83092c5964281p-62, 0.0},
    {0x1.f44659e4a4271p-1, 0x1.7b91b07d5b126p-6, -0x1.6d80ab38e9430p-62, 0.0},
    {0x1.f07c1f07c1f08p-1, 0x1.f829b0e7832f8p-6, 0x1.33e3f04f1ef25p-60, 0.0},
    {0x1.ecc07b301ecc0p-1, 0x1.39e87b9febd68p-5, -0x1.5bfa937f551b7p-59, 0.0},
    {0x1.e9131abf0b767p-1, 0x1.77458f632dcffp-5, 0x1.8d3ca87b92968p-63, 0.0},
    {0x1.e573ac901e574p-1, 0x1.b42dd711971b9p-5, 0x1.0a34531f67db5p-59, 0.0},
    {0x1.e1e1e1e1e1e1ep-1, 0x1.f0a30c01162a8p-5, 0x1.85f325c5bbacdp-59, 0.0},
    {0x1.de5d6e3f8868ap-1, 0x1.16536eea37ae3p-4, 0x1.2189705cf74cap-58, 0.0},
    {0x1.dae6076b981dbp-1, 0x1.341d7961bd1d0p-4, -0x1.3599f227becbbp-58, 0.0},
    {0x1.d77b654b82c34p-1, 0x1.51b073f06183cp-4, -0x1.5b61c65e5741ap-58, 0.0},
    {0x1.d41d41d41d41dp-1, 0x1.6f0d28ae56b4ep-4, -0x1.20db323097324p-59, 0.0},
    {0x1.d0cb58f6ec074p-1, 0x1.8c345d6319b23p-4, -0x1.294d2f5668495p-58, 0.0},
    {0x1.cd85689039b0bp-1, 0x1.a926d3a4ad562p-4, -0x1.d7a16eab1e2adp-59, 0.0},
    {0x1.ca4b3055ee191p-1, 0x1.c5e548f5bc743p-4, 0x1.2eb0bf7c0b0d9p-59, 0.0},
    {0x1.c71c71c71c71cp-1, 0x1.e27076e2af2eap-4, -0x1.61578001e015ap-60, 0.0},
    {0x1.c3f8f01c3f8f0p-1, 0x1.fec9131dbeabcp-4, -0x1.5746b9981b36cp-58, 0.0},
    {0x1.c0e070381c0e0p-1, 0x1.0d77e7cd08e5bp-3, 0x1.9a5dc5e9030adp-57, 0.0},
    {0x1.bdd2b899406f7p-1, 0x1.1b72ad52f67a2p-3, -0x1.fbe7ee5c69946p-57, 0.0},
    {0x1.bacf914c1bad0p-1, 0x1.29552f81ff521p-3, 0x1.301771c407dc0p-57, 0.0},
    {0x1.b7d6c3dda338bp-1, 0x1.371fc201e8f75p-3, 0x1.e6cb62af18a02p-62, 0.0},
    {0x1.b4e81b4e81b4fp-1, 0x1.44d2b6ccb7d1cp-3, 0x1.7d3d950f87e23p-59, 0.0},
    {0x1.b2036406c80d9p-1, 0x1.526e5e3a1b438p-3, -0x1.546ff8a470d3ap-57, 0.0},
    {0x1.af286bca1af28p-1, 0x1.5ff3070a793d6p-3, -0x1.bc60efafc6f6cp-58, 0.0},
    {0x1.ac5701ac5701bp-1, 0x1.6d60fe719d21bp-3, 0x1.d551d97132e87p-57, 0.0},
    {0x1.a98ef606a63bep-1, 0x1.7ab890210d907p-3, -0x1.1072534a57e7dp-57, 0.0},
    {0x1.a6d01a6d01a6dp-1, 0x1.87fa06520c911p-3, -0x1.9f7fdbfa08d9ap-57, 0.0},
    {0x1.a41a41a41a41ap-1, 0x1.9525a9cf456b6p-3, -0x1.26fb3e2b1d1dap-57, 0.0},
    {0x1.a16d3f97a4b02p-1, 0x1.a23bc1fe2b561p-3, 0x1.24dc46c1ea664p-57, 0.0},
    {0x1.9ec8e951033d9p-1, 0x1.af3c94e80bff3p-3, 0x1.a3398064df33ep-57, 0.0},
    {0x1.9c2d14ee4a102p-1, 0x1.bc286742d8cd4p-3, 0x1.cfce744870f57p-58, 0.0},
    {0x1.999999999999ap-1, 0x1.c8ff7c79a9a20p-3, -0x1.4f689f8434011p-57, 0.0},
    {0x1.970e4f80cb872p-1, 0x1.d5c216b4fbb94p-3, -0x1.a37794d03657dp-58, 0.0},
    {0x1.948b0fcd6e9e0p-1, 0x1.e27076e2af2e8p-3, -0x1.61578001e015ep-59, 0.0},
    {0x1.920fb49d0e229p-1, 0x1.ef0adcbdc5935p-3, 0x1.e8637950dc20dp-57, 0.0},
    {0x1.8f9c18f9c18fap-1, 0x1.fb9186d5e3e29p-3, 0x1.355519b0de535p-57, 0.0},
    {0x1.8d3018d3018d3p-1, 0x1.0402594b4d041p-2, -0x1.08ec217a5022dp-57, 0.0},
    {0x1.8acb90f6bf3aap-1, 0x1.0a324e27390e2p-2, 0x1.bdcfde8061c03p-56, 0.0},
    {0x1.886e5f0abb04ap-1, 0x1.1058bf9ae4ad4p-2, 0x1.3f415699663ecp-63, 0.0},
    {0x1.8618618618618p-1, 0x1.1675cababa60fp-2, 0x1.ce63eab883727p-61, 0.0},
    {0x1.83c977ab2beddp-1, 0x1.1c898c16999fbp-2, 0x1.9f1a39d500e3cp-56, 0.0},
    {0x1.8181818181818p-1, 0x1.22941fbcf7966p-2, -0x1.dbd7ac258a2bdp-58, 0.0},
    {0x1.7f405fd017f40p-1, 0x1.2895a13de86a4p-2, 0x1.7ad24c13f040fp-56, 0.0},
    {0x1.7d05f417d05f4p-1, 0x1.2e8e2bae11d31p-2, -0x1.1e99b72bd7bf2p-57, 0.0},
    {0x1.7ad2208e0ecc3p-1, 0x1.347dd9a987d56p-2, -0x1.16ea62c048cfbp-56, 0.0},
    {0x1.78a4c8178a4c8p-1, 0x1.3a64c556945eap-2, 0x1.cbcd735d03424p-60, 0.0},
    {0x1.767dce434a9b1p-1, 0x1.404308686a7e4p-2, -0x1.f79f6c1059cdbp-57, 0.0},
    {0x1.745d1745d1746p-1, 0x1.4618bc21c5ec2p-2, -0x1.7a42642661c62p-61, 0.0},
    {0x1.724287f46debcp-1, 0x1.4be5f957778a1p-2, -0x1.4b366b609027ap-58, 0.0},
    {0x1.702e05c0b8170p-1, 0x1.51aad872df82ep-2, -0x1.d8db0a7cc1543p-56, 0.0},
    {0x1.6e1f76b4337c7p-1, 0x1.5767717455a6cp-2, -0x1.fb2a49af933e8p-57, 0.0},
    {0x1.6c16c16c16c17p-1, 0x1.5d1bdbf5809cap-2, -0x1.7dc9c7c23801fp-56, 0.0},
    {0x1.6a13cd1537290p-1, 0x1.62c82f2b9c796p-2, -0x1.090a0dd59fe35p-58, 0.0},
};

// The constants the method works with, each in every lane: read from
// memory, not built from immediates on every call.
struct alignas(32) Lanes {
  std::uint64_t lane[4];
};
struct alignas(32) Quad {
  double lane[4];
};
constexpr Lanes in_each_lane(std::uint64_t bits) { return {{bits, bits, bits, bits}}; }
constexpr Quad quad_of(double value) { return {{value, value, value, value}}; }

// log 2 with its last 11 bits clear (k log 2 is then exact), and the rest.
constexpr double kLog2High = 0x1.62e42fefa3800p-1;
constexpr double kLog2Low = 0x1.ef35793c76730p-45;

struct Patterns {
  Lanes offset_to_one = in_each_lane(0x3FF0000000000000 - kOffset);  // 1's bits less kOffset
  Lanes top = in_each_lane(0xFFF0000000000000);                      // sign and exponent
  Lanes one = in_each_lane(0x3FF0000000000000);                      // 1's bits
  Lanes magic = in_each_lane(0x4330000000000000);                    // 2^52's bits, for k as a double
  Lanes interval = in_each_lane(kIntervals - 1);                     // the interval's bits once shifted down
  Lanes exponent = in_each_lane(0x7FF0000000000000);                 // the exponent field
  Lanes mantissa = in_each_lane(0x000FFFFFFFFFFFFF);                 // the bits below it
  Lanes ulp_shift = in_each_lane(std::uint64_t{52} << 52);           // 52 in the exponent field
  Quad least = quad_of(0x1p-1000);  // the range worked out here
  Quad most = quad_of(0x1p1000);
  Quad k_offset = quad_of(0x1p52 + 1023);
  Quad third = quad_of(1.0 / 3), minus_quarter = quad_of(-1.0 / 4);
  Quad fifth = quad_of(1.0 / 5), minus_sixth = quad_of(-1.0 / 6);
  Quad seventh = quad_of(1.0 / 7), minus_eighth = quad_of(-1.0 / 8);
  Quad log2_high = quad_of(kLog2High), log2_low = quad_of(kLog2Low);
  Quad half = quad_of(0.5), minus_half = quad_of(-0.5);
  Quad sign = quad_of(-0.0);
  Quad near = quad_of(0.47);  // the rest, in units in the last place, below which a log is exact
};
inline constexpr Patterns kPatterns{};

// The constants, through a pointer the compiler cannot follow to their
// values: it then reads each from memory as an operand of the instruction
// that uses it. Knowing the values, it builds each in a register of its own
// on every call instead (the walks that take logs have too few registers
// left to keep them all), about a seventh of the instructions of a call.
__attribute__((always_inline)) inline const Patterns& opaque_patterns() noexcept {
  const Patterns* patterns = &kPatterns;
  asm("" : "+r"(patterns));
  return *patterns;
}

__attribute__((target("avx2,fma"), always_inline)) inline __m256i pattern(const Lanes& lanes) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes.lane));
}
__attribute__((target("avx2,fma"), always_inline)) inline __m256d pattern(const Quad& quad) {
  return _mm256_load_pd(quad.lane);
}

// a + b as s + e exactly.
__attribute__((target("avx2,fma"), always_inline)) inline void two_sum(__m256d a, __m256d b, __m256d& s,
                                                                      __m256d& e) {
  s = _mm256_add_pd(a, b);
  const __m256d b_part = _mm256_sub_pd(s, a);
  e = _mm256_add_pd(_mm256_sub_pd(a, _mm256_sub_pd(s, b_part)), _mm256_sub_pd(b, b_part));
}

}  // namespace zir::four_logs_detail

namespace zir {

inline bool has_logs_of_four() noexcept { return quenlor::cpu::has_avx2() && quenlor::cpu::has_fma(); }

// What a four's logs are worked out from: each lane's reduced value m, its
// interval's inverse c', k log 2's high part (exact) and -log c''s high
// part, the first of the small terms (k log 2's rest and -log c''s), and
// the lanes in range (bit i for lane i). The first half of the method,
// whose latency (the interval's index through memory, the table's reads) is
// most of a four's: a walk over many fours starts the next four's while it
// finishes this one's, and so holds two fours' starts at once, in as few
// registers as they fit.
struct FourLogStart {
  __m256d m, inverse, k_log2_high, log_c_high, small;
  int in_range;
};

__attribute__((target("avx2,fma"), always_inline)) inline FourLogStart four_log_start(__m256d q) {
  using namespace four_logs_detail;
  const Patterns& c = opaque_patterns();
  const __m256d one = _mm256_castsi256_pd(pattern(c.one));
  // Outside [2^-1000, 2^1000] (NaN too) a lane is left to std::log; it is
  // worked out as 1 meanwhile.
  const __m256d in_range = _mm256_and_pd(_mm256_cmp_pd(q, pattern(c.least), _CMP_GE_OQ),
                                         _mm256_cmp_pd(q, pattern(c.most), _CMP_LE_OQ));
  const __m256i bits = _mm256_castpd_si256(_mm256_blendv_pd(one, q, in_range));
  // k + 1023 in the top 12 bits, the interval in the 7 below the exponent.
  const __m256i shifted = _mm256_add_epi64(bits, pattern(c.offset_to_one));
  const __m256i exponent = _mm256_and_si256(shifted, pattern(c.top));
  const __m256d m = _mm256_castsi256_pd(
      _mm256_add_epi64(_mm256_sub_epi64(bits, exponent), pattern(c.one)));
  const __m256d k = _mm256_sub_pd(
      _mm256_castsi256_pd(_mm256_or_si256(_mm256_srli_epi64(shifted, 52), pattern(c.magic))),
      pattern(c.k_offset));
  alignas(32) std::int64_t at[4];
  _mm256_store_si256(reinterpret_cast<__m256i*>(at),
                     _mm256_and_si256(_mm256_srli_epi64(shifted, 45), pattern(c.interval)));
  // Each lane's interval read whole, then turned into a vector a field.
  const __m256d e0 = _mm256_load_pd(&kIntervalTable[at[0]].inverse);
  const __m256d e1 = _mm256_load_pd(&kIntervalTable[at[1]].inverse);
  const __m256d e2 = _mm256_load_pd(&kIntervalTable[at[2]].inverse);
  const __m256d e3 = _mm256_load_pd(&kIntervalTable[at[3]].inverse);
  const __m256d low01 = _mm256_unpacklo_pd(e0, e1), high01 = _mm256_unpackhi_pd(e0, e1);
  const __m256d low23 = _mm256_unpacklo_pd(e2, e3), high23 = _mm256_unpackhi_pd(e2, e3);
  const __m256d inverse = _mm256_permute2f128_pd(low01, low23, 0x20);
  const __m256d log_c_high = _mm256_permute2f128_pd(high01, high23, 0x20);
  const __m256d log_c_low = _mm256_permute2f128_pd(low01, low23, 0x31);
  return {m,
          inverse,
          _mm256_mul_pd(k, pattern(c.log2_high)),
          log_c_high,
          _mm256_fmadd_pd(k, pattern(c.log2_low), log_c_low),
          _mm256_movemask_pd(in_range)};
}

// The four logs started in `start`; the lanes set in `exact` (bit i for
// lane i) hold std::log's values, the others are to be taken from std::log.
__attribute__((target("avx2,fma"), always_inline)) inline __m256d four_logs_from(const FourLogStart& start,
                                                                                 int& exact) {
  using namespace four_logs_detail;
  const Patterns& c = opaque_patterns();
  const __m256d one = _mm256_castsi256_pd(pattern(c.one));
  const __m256d m = start.m, inverse = start.inverse;

  // r = m c' - 1 as r_high + r_low exactly: the product's rounding error
  // by a fused multiply-add, and its rounded value (within 2^-8 of 1) less
  // 1 without rounding.
  const __m256d product = _mm256_mul_pd(m, inverse);
  const __m256d r_low = _mm256_fmsub_pd(m, inverse, product);
  const __m256d r_high = _mm256_sub_pd(product, one);
  // r_high^2 exactly as z_high + z_low.
  const __m256d z_high = _mm256_mul_pd(r_high, r_high);
  const __m256d z_low = _mm256_fmsub_pd(r_high, r_high, z_high);

  // log(1 + r) - r + r^2 / 2 = r^3 (1/3 - r/4 + r^2/5 - ... - r^5/8), below
  // 2^-9 of r: its rounding errors are far under the bound. In pairs, for
  // a shorter chain.
  const __m256d a01 = _mm256_fmadd_pd(r_high, pattern(c.minus_quarter), pattern(c.third));
  const __m256d a23 = _mm256_fmadd_pd(r_high, pattern(c.minus_sixth), pattern(c.fifth));
  const __m256d a45 = _mm256_fmadd_pd(r_high, pattern(c.minus_eighth), pattern(c.seventh));
  const __m256d series = _mm256_fmadd_pd(z_high, _mm256_fmadd_pd(z_high, a45, a23), a01);
  const __m256d tail = _mm256_mul_pd(_mm256_mul_pd(r_high, z_high), series);

  // The small terms: k log 2's rest and -log c''s rest (start.small), r_low
  // with what it adds to the square, and the square's low half.
  __m256d small = _mm256_add_pd(start.small, r_low);
  small = _mm256_fnmadd_pd(r_high, r_low, small);
  small = _mm256_fnmadd_pd(pattern(c.half), z_low, small);

  // The large terms added exactly, their errors carried with the small
  // ones: k log 2 - log c', r_high - z_high / 2, then the two.
  __m256d s1, e1_, s2, e2_;
  two_sum(start.k_log2_high, start.log_c_high, s1, e1_);
  const __m256d u = _mm256_fnmadd_pd(pattern(c.half), z_high, r_high);
  const __m256d u_rest = _mm256_sub_pd(_mm256_mul_pd(pattern(c.minus_half), z_high), _mm256_sub_pd(u, r_high));
  two_sum(s1, u, s2, e2_);
  const __m256d low = _mm256_add_pd(_mm256_add_pd(_mm256_add_pd(small, e1_), _mm256_add_pd(u_rest, e2_)), tail);
  const __m256d result = _mm256_add_pd(s2, low);
  const __m256d rest = _mm256_sub_pd(low, _mm256_sub_pd(result, s2));

  // Exact where the rest is at most 0.47 units in the last place and the
  // result is no power of two (whose lower neighbour is nearer) nor zero.
  const __m256i result_bits = _mm256_castpd_si256(result);
  const __m256d unit = _mm256_castsi256_pd(
      _mm256_sub_epi64(_mm256_and_si256(result_bits, pattern(c.exponent)), pattern(c.ulp_shift)));
  const __m256d magnitude = _mm256_andnot_pd(pattern(c.sign), rest);
  const __m256d close_enough = _mm256_cmp_pd(magnitude, _mm256_mul_pd(unit, pattern(c.near)), _CMP_LE_OQ);
  const __m256i no_mantissa = _mm256_cmpeq_epi64(
      _mm256_and_si256(result_bits, pattern(c.mantissa)), _mm256_setzero_si256());
  exact = _mm256_movemask_pd(_mm256_andnot_pd(_mm256_castsi256_pd(no_mantissa), close_enough)) & start.in_range;
  return result;
}

// The four logs of `q`; the lanes set in `exact` (bit i for lane i) hold
// std::log's values, the others are to be taken from std::log.
__attribute__((target("avx2,fma"), always_inline)) inline __m256d logs_of_four(__m256d q, int& exact) {
  return four_logs_from(four_log_start(q), exact);
}

}  // namespace zir
#endif
