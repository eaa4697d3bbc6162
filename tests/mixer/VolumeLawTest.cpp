#include <gtest/gtest.h>

#include <cmath>

#include "mixer/VolumeLaw.h"

namespace chirpel {
namespace {

TEST(VolumeLaw, RoundsTheAttenuationDownToAHundredth) {
  struct Case {
    int level;
    int centibels;
  };
  // At 10 and 1 the attenuation is a whole hundredth, which rounding down must keep as it is.
  const Case cases[] = {{100, 0},    {99, -9},   {60, -444}, {50, -603},
                        {10, -2000}, {1, -4000}, {250, 0},   {-3, -4000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    EXPECT_EQ(volumeAttenuationCentibels(c.level), c.centibels);
  }
}

TEST(VolumeLaw, GainFollowsTheRoundedAttenuation) {
  EXPECT_EQ(volumeGain(100), 1.0f);
  EXPECT_EQ(volumeGain(1000), 1.0f);
  EXPECT_EQ(volumeGain(0), 0.0f);
  EXPECT_EQ(volumeGain(-5), 0.0f);
  EXPECT_NEAR(volumeGain(60), 0.599791, 1e-6);
  EXPECT_NEAR(volumeGain(10), 0.1, 1e-7);
  // Rounding down never makes a level louder than L / 100, and costs at most a hundredth of a dB.
  float previous = 0.0f;
  for (int level = 1; level <= 100; ++level) {
    SCOPED_TRACE(level);
    const double exact = level / 100.0;
    EXPECT_LE(volumeGain(level), exact * (1 + 1e-7));
    EXPECT_GE(volumeGain(level), exact * std::pow(10.0, -0.01 / 20) * (1 - 1e-7));
    EXPECT_GT(volumeGain(level), previous);
    previous = volumeGain(level);
  }
}

}  // namespace
}  // namespace chirpel
