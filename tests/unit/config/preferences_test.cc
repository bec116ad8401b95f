#include "pelmora/preferences.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace pelmora {
namespace {

struct BoolCase {
  const char* text;
  bool expected;
};

class BoolReading : public ::testing::TestWithParam<BoolCase> {};

TEST_P(BoolReading, FollowsTheTextToBooleanRule) {
  EXPECT_EQ(plm_boolValue(GetParam().text), GetParam().expected) << '"' << GetParam().text << '"';
  PLMSettings settings{{"flag", GetParam().text}};
  EXPECT_EQ(pelmoraBoolSettingForKey(settings, "Flag", !GetParam().expected), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Preferences, BoolReading,
                         ::testing::Values(BoolCase{"true", true}, BoolCase{"YES", true}, BoolCase{"yes", true},
                                           BoolCase{"1", true}, BoolCase{" y", true}, BoolCase{"+1", true},
                                           BoolCase{"-0002", true}, BoolCase{"Tuesday", true},
                                           BoolCase{"\t\n T", true}, BoolCase{"9", true}, BoolCase{"000007", true},
                                           BoolCase{"false", false}, BoolCase{"NO", false}, BoolCase{"0", false},
                                           BoolCase{"off", false}, BoolCase{"nope", false}, BoolCase{"0x1", false},
                                           BoolCase{"", false}, BoolCase{"   ", false}, BoolCase{"+-1", false},
                                           BoolCase{"--1", false}, BoolCase{"- 1", false}, BoolCase{"000", false},
                                           BoolCase{"x", false}, BoolCase{"\xc3\xbf", false}));

struct FloatCase {
  const char* text;
  float expected;
};

class FloatReading : public ::testing::TestWithParam<FloatCase> {};

TEST_P(FloatReading, ReadsTheLongestDecimalPrefixAtSinglePrecision) {
  const float value = plm_floatValue(GetParam().text);
  EXPECT_EQ(value, GetParam().expected) << '"' << GetParam().text << '"';
  EXPECT_EQ(std::signbit(value), std::signbit(GetParam().expected)) << '"' << GetParam().text << '"';
  PLMSettings settings{{"gapbetweenpages", GetParam().text}};
  EXPECT_EQ(pelmoraFloatSettingForKey(settings, "GapBetweenPages", -1.0), static_cast<double>(GetParam().expected));
}

constexpr float kInfinity = std::numeric_limits<float>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Preferences, FloatReading,
    ::testing::Values(FloatCase{"abc", 0.0f}, FloatCase{"2.5em", 2.5f}, FloatCase{"2.5", 2.5f}, FloatCase{"  42", 42.0f},
                      FloatCase{"-3.25", -3.25f}, FloatCase{"+7", 7.0f}, FloatCase{".5", 0.5f}, FloatCase{"5.", 5.0f},
                      FloatCase{"-.5x", -0.5f}, FloatCase{"1e3", 1000.0f}, FloatCase{"1E-2", 0.01f},
                      FloatCase{"1e", 1.0f}, FloatCase{"1e+", 1.0f}, FloatCase{"2e+1px", 20.0f},
                      FloatCase{"0.1", 0.1f}, FloatCase{"16777217", 16777216.0f}, FloatCase{"0x1A", 0.0f},
                      FloatCase{"inf", 0.0f}, FloatCase{"nan", 0.0f}, FloatCase{"", 0.0f}, FloatCase{".", 0.0f},
                      FloatCase{"-", 0.0f}, FloatCase{"- 1", 0.0f}, FloatCase{"-0", -0.0f},
                      FloatCase{"1,5", 1.0f}, FloatCase{"1e39", kInfinity}, FloatCase{"-1e39", -kInfinity},
                      FloatCase{"1e-50", 0.0f}, FloatCase{"0.00001e-45", 0.0f},
                      FloatCase{"100000000000000000000000000000000000000000000000000e-20", 1e30f}));

TEST(Preferences, NamesAreLowerCasedOnBothSides) {
  PLMSettings settings;
  setPelmoraSetting(settings, "local", "BackupWebStorage");
  EXPECT_EQ(settings.count("backupwebstorage"), 1u);
  for (const char* name : {"BackupWebStorage", "backupwebstorage", "BACKUPWEBSTORAGE"}) {
    ASSERT_TRUE(pelmoraSettingForKey(settings, name)) << name;
    EXPECT_EQ(*pelmoraSettingForKey(settings, name), "local");
  }
  setPelmoraSetting(settings, "cloud", "BACKUPwebStorage");
  EXPECT_EQ(settings.size(), 1u);
  EXPECT_EQ(*pelmoraSettingForKey(settings, "backupwebstorage"), "cloud");
}

TEST(Preferences, MissingValuesGiveTheDefault) {
  const PLMSettings settings;
  EXPECT_FALSE(pelmoraSettingForKey(settings, "ErrorUrl"));
  EXPECT_TRUE(pelmoraBoolSettingForKey(settings, "MediaPlaybackRequiresUserAction", true));
  EXPECT_FALSE(pelmoraBoolSettingForKey(settings, "DisallowOverscroll", false));
  EXPECT_EQ(pelmoraFloatSettingForKey(settings, "PageLength", 12.5), 12.5);
}

TEST(Preferences, StoringNullRemoves) {
  PLMSettings settings{{"a", "1"}};
  setPelmoraSetting(settings, nullptr, "A");
  EXPECT_TRUE(settings.empty());
  EXPECT_FALSE(pelmoraSettingForKey(settings, "a"));
}

struct StoredCase {
  const char* name;
  Json value;
  bool boolReading;  // with default false
  double floatReading;  // with default -1
};

class StoredValueReading : public ::testing::TestWithParam<StoredCase> {};

// Values stored by code are read by their own kind; kinds without a reading give the default.
TEST_P(StoredValueReading, ReadsNaturally) {
  PLMSettings settings;
  setPelmoraSetting(settings, GetParam().value, "Key");
  EXPECT_EQ(pelmoraSettingForKey(settings, "KEY"), GetParam().value);
  EXPECT_EQ(pelmoraBoolSettingForKey(settings, "key", false), GetParam().boolReading);
  EXPECT_EQ(pelmoraFloatSettingForKey(settings, "key", -1.0), GetParam().floatReading);
}

INSTANTIATE_TEST_SUITE_P(Preferences, StoredValueReading,
                         ::testing::Values(StoredCase{"True", true, true, 1.0}, StoredCase{"False", false, false, 0.0},
                                           StoredCase{"Integer", 3, true, 3.0}, StoredCase{"Zero", 0, false, 0.0},
                                           StoredCase{"Negative", -2, true, -2.0},
                                           StoredCase{"Real", 0.1, true, 0.1},
                                           StoredCase{"List", Json::array({1}), false, -1.0},
                                           StoredCase{"Map", Json::object({{"a", 1}}), false, -1.0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pelmora
