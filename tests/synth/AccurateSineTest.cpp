#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "synth/AccurateSine.h"

namespace chirpel {
namespace {

// sin correctly rounded, worked out to 90 digits apart from this code. The first nine are
// arguments where glibc's sin gives the neighbouring double; then pi/2 and pi as doubles (the
// reduction's cancellation), the end of the range and a tiny argument.
struct Case {
  double x;
  double sine;
};
constexpr Case kCases[] = {
    {0x1.0a7d046382227p+19, -0x1.e3abccd404917p-1},
    {0x1.a575d68871cdap+2, 0x1.30b29719a881fp-2},
    {0x1.9cb7a2946b4ecp-3, 0x1.99edf3e09811dp-3},
    {0x1.46fce64b53a85p+19, 0x1.e2b40f3a26797p-4},
    {0x1.8861addde2b65p+2, -0x1.368d0f650a0c5p-3},
    {0x1.b265e86dd3ae4p+18, -0x1.5efb267ec3e4dp-1},
    {0x1.3836ca5e3fbabp+11, -0x1.2a08fae0a4c0dp-3},
    {0x1.22897fcc6843p-2, 0x1.1ea797d13ba03p-2},
    {0x1.796c56f0279ecp+1, 0x1.88c321132088fp-3},
    {0x1.921fb54442d18p+0, 1.0},
    {0x1.921fb54442d18p+1, 0x1.1a62633145c07p-53},
    {0x1.fffffp+19, -0x1.4cb305757fa66p-3},
    {0x1p-30, 0x1p-30},
    {0.0, 0.0},
};

TEST(AccurateSine, IsCorrectlyRoundedWhereTheCLibraryIsNot) {
  for (const Case& c : kCases) {
    EXPECT_EQ(accurateSin(c.x), c.sine) << std::hexfloat << c.x;
    EXPECT_EQ(accurateSin(-c.x), -c.sine) << std::hexfloat << -c.x;
  }
}

TEST(AccurateSine, LeavesWhatIsOutsideItsRangeToTheCLibrary) {
  for (const double x : {0x1p20, -0x1p20, 1e300}) EXPECT_EQ(accurateSin(x), std::sin(x)) << x;
  for (const double x :
       {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()})
    EXPECT_TRUE(std::isnan(accurateSin(x))) << x;
}

}  // namespace
}  // namespace chirpel
