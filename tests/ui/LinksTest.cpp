// A sound or a set as a link to the page, and the window's "Copy link" and its opening of links.

#include <gtest/gtest.h>

#include <string>

#include "adapters/headless/MemoryPlatform.h"
#include "adapters/headless/MemoryToolkit.h"
#include "adapters/headless/ScriptedDialogs.h"
#include "io/SoundCode.h"
#include "ui/Application.h"
#include "ui/Controls.h"
#include "ui/Links.h"

namespace chirpel {
namespace {

// Ends in a slash because the link text follows it directly: tests compare links with this string
// plus "#" and a code, or plus "#set=".
constexpr std::string_view kPage = "https://example.org/chirpel/";

// Changes only attack and base frequency from a fresh record, so two calls differ just by the
// attack given.
std::string codeOf(float attack) {
  SoundParams params;
  params.attack = attack;
  params.baseFreq = 0.4f;
  return encodeSoundCode(params);
}

// Builds a note line, then one line for each sound: its code, a tab and its name. The attack grows
// by 0.001 a line, so setText(3) ends with a sound of attack 0.002 named "sound 3".
std::string setText(int entries) {
  std::string text = "# my game\n";
  for (int i = 0; i < entries; ++i)
    text += codeOf(float(i) / 1000.0f) + "\tsound " + std::to_string(i + 1) + "\n";
  return text;
}

TEST(Base64Url, RoundTripsEveryByteAndEveryTailLength) {
  std::string all;
  for (int c = 0; c < 256; ++c) all += char(c);
  for (std::size_t length = 0; length <= 6; ++length) {
    // Each string is twice as long as the counter, 0 to 12 bytes, so its remainders by 3 run 0, 2,
    // 1 and meet every kind of tail. The high bytes matter too: at length 2 the string starts with
    // 0xF8, whose top six bits are 62, a '+' in standard Base64, and at length 3 the second group
    // is 63, a '/'.
    const std::string bytes = all.substr(250 - length, length) + all.substr(0, length);
    const std::string text = base64UrlEncode(bytes);
    EXPECT_EQ(text.find_first_of("+/="), std::string::npos) << text;
    EXPECT_EQ(base64UrlDecode(text), bytes) << text;
  }
  EXPECT_EQ(base64UrlDecode(base64UrlEncode(all)), all);
  EXPECT_EQ(base64UrlEncode("chirp"), "Y2hpcnA");
  EXPECT_EQ(base64UrlDecode("Y2hpcnA="), "chirp") << "padding is allowed";
  EXPECT_EQ(base64UrlDecode("Y2h+cnA"), std::nullopt) << "standard Base64's + is not base64url";
  // Five characters are one full group of four and one more; that last one holds only six bits,
  // fewer than a byte, so it cannot end a whole encoding.
  EXPECT_EQ(base64UrlDecode("Y2hpc"), std::nullopt) << "a lone last character is cut text";
}

TEST(ReadLink, TellsASoundASetAndWhatIsWrongWithABadLink) {
  const std::string code = codeOf(0.25f);
  std::string escaped = code;
  // Each replacement takes away one '=' and brings in none, so the loop ends once the code has no
  // '=' left to escape.
  for (std::size_t at; (at = escaped.find('=')) != std::string::npos;)
    escaped.replace(at, 1, "%3D");
  const std::string set = setText(2);
  struct Case {
    std::string fragment;
    LinkContent::Kind kind;
    std::string found;  // the code, the set's text or a piece of why
  };
  // The leading '#' is optional, and the row with "%3D" must give the same code as the plain one.
  // A set has to decode and also hold at least one sound: a text with nothing but a note decodes
  // well and is still a bad link.
  const Case cases[] = {
      {"", LinkContent::Kind::kNone, ""},
      {"#", LinkContent::Kind::kNone, ""},
      {"#" + code, LinkContent::Kind::kSound, code},
      {code, LinkContent::Kind::kSound, code},
      {"#" + escaped, LinkContent::Kind::kSound, code},
      {"#" + code.substr(0, 100), LinkContent::Kind::kBad, "it has 100"},
      {"#hello", LinkContent::Kind::kBad, "no sound code"},
      {"#set=" + base64UrlEncode(set), LinkContent::Kind::kSet, set},
      {"#set=" + base64UrlEncode(set).substr(1), LinkContent::Kind::kBad, "damaged"},
      {"#set=" + base64UrlEncode("# only a note\n"), LinkContent::Kind::kBad, "holds no sounds"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fragment);
    const LinkContent content = readLink(c.fragment);
    EXPECT_EQ(content.kind, c.kind);
    // Only the field that belongs to the kind is compared; for kNone the kind alone is the result.
    if (c.kind == LinkContent::Kind::kSound) {
      EXPECT_EQ(content.code, c.found);
    } else if (c.kind == LinkContent::Kind::kSet) {
      EXPECT_EQ(content.setText, c.found);
    } else if (c.kind == LinkContent::Kind::kBad) {
      EXPECT_NE(content.why.find(c.found), std::string::npos) << content.why;
    }
  }
}

TEST(SetLink, CarriesTheSetWholeUpToTheLimitAndRefusesBeyondIt) {
  const SoundSet small = SoundSet::parse(setText(3));
  const SetLink link = setLink(kPage, small);
  ASSERT_TRUE(link.refusal.empty()) << link.refusal;
  ASSERT_TRUE(link.link.starts_with(std::string(kPage) + "#set="));
  // Cutting off the page leaves the fragment with its '#', which readLink takes as it is. The text
  // must come back byte for byte, note line included.
  EXPECT_EQ(readLink(link.link.substr(kPage.size())).setText, small.text());

  // Adds one sound at a time until setLink first refuses, so the limit is found rather than
  // written down here. The checks below then stand on both sides of it: a set of this size gives a
  // link within kMaxLinkLength, and one sound more gives the refusal with its own count.
  int fits = 0;
  while (setLink(kPage, SoundSet::parse(setText(fits + 1))).refusal.empty()) ++fits;
  EXPECT_GT(fits, 30) << "a set of a few dozen sounds travels as a link";
  EXPECT_LE(setLink(kPage, SoundSet::parse(setText(fits))).link.size(), kMaxLinkLength);
  EXPECT_EQ(setLink(kPage, SoundSet::parse(setText(fits + 1))).refusal,
            "The set is too large for a link: " + std::to_string(fits + 1) +
                " sounds; save it as a file instead");
  // An empty set is refused as well, so an empty refusal is what tells a caller that there is a
  // link to use.
  EXPECT_FALSE(setLink(kPage, SoundSet::parse("")).refusal.empty());
}

// Runs a whole Application on headless parts. A click only queues an event, and openLink is
// likewise followed by a pass before its results are read, so a test calls pass() between acting
// and checking.
class ApplicationLinks : public testing::Test {
 protected:
  void click(int control) { toolkit_.postEvent({ToolkitEvent::Source::kControl, control}); }
  // A failed ASSERT leaves only this helper, not the test that called it, so the test's later
  // checks still run after a failure here.
  void pass() { ASSERT_TRUE(app_.runPass()); }
  std::vector<std::string> labels() const {
    std::vector<std::string> labels;
    for (const HistoryStep& step : app_.history().steps()) labels.push_back(step.label);
    return labels;
  }

  MemoryToolkit toolkit_;
  RecordingSoundOutput sound_;
  MemoryClipboard clipboard_;
  ManualClock clock_;
  ScriptedDialogs dialogs_;
  // Declared last because members are made in order and destroyed in reverse: the application is
  // built on the parts above and has to be gone before they are.
  Application app_{Platform{toolkit_, sound_, clipboard_, clock_, dialogs_, nullptr, nullptr,
                            std::string(kPage)}};
};

TEST(ApplicationLinkButton, IsMadeOnlyForAPageAndComesLastInTabOrder) {
  MemoryToolkit toolkit;
  RecordingSoundOutput sound;
  MemoryClipboard clipboard;
  ManualClock clock;
  ScriptedDialogs dialogs;
  Application desktop(Platform{toolkit, sound, clipboard, clock, dialogs});
  desktop.start();
  const std::vector<int> windowOrder = toolkit.creationOrder();
  // Without a page in the Platform there is nothing to link to, so the button must not exist at
  // all, not merely be disabled.
  EXPECT_EQ(std::count(windowOrder.begin(), windowOrder.end(), kCopyLinkButton), 0);

  MemoryToolkit pageToolkit;
  Application page(
      Platform{pageToolkit, sound, clipboard, clock, dialogs, nullptr, nullptr, "https://x/"});
  page.start();
  std::vector<int> pageOrder = pageToolkit.creationOrder();
  ASSERT_FALSE(pageOrder.empty());
  EXPECT_EQ(pageOrder.back(), kCopyLinkButton);
  // With the last entry taken off, the two orders must be equal, which shows that the button was
  // added at the end and moved no other control.
  pageOrder.pop_back();
  EXPECT_EQ(pageOrder, windowOrder) << "every other control as on the desktop, in its order";
}

TEST_F(ApplicationLinks, CopyLinkCopiesTheSoundAndOnTheSoundsTabTheSet) {
  app_.start();
  pass();
  click(kCopyLinkButton);
  pass();
  EXPECT_EQ(clipboard_.text, std::string(kPage) + "#" + app_.currentSoundCode());
  EXPECT_EQ(toolkit_.text(kStatusLine), "Copied a link to the sound to the clipboard");

  // Opening a set brings the Sounds tab forward, and that tab is what makes the same button copy
  // the set instead of the sound.
  app_.openLink("#set=" + base64UrlEncode(setText(2)));
  pass();
  ASSERT_EQ(app_.setPanel().tab(), kSoundsTab);
  click(kCopyLinkButton);
  pass();
  EXPECT_EQ(clipboard_.text, setLink(kPage, app_.setPanel().set()).link);
  EXPECT_EQ(toolkit_.text(kStatusLine), "Copied a link to the set to the clipboard");
}

TEST_F(ApplicationLinks, ASetTooLargeForALinkIsRefusedWithItsSize) {
  app_.start();
  // Opening takes a longer link than Copy link makes: the limit is what the link is copied for.
  app_.openLink("#set=" + base64UrlEncode(setText(70)));
  pass();
  ASSERT_EQ(app_.setPanel().set().size(), 70u);
  // A marker text, so that a refusal that still wrote to the clipboard would show.
  clipboard_.text = "before";
  click(kCopyLinkButton);
  pass();
  EXPECT_EQ(clipboard_.text, "before");
  EXPECT_EQ(toolkit_.text(kStatusLine),
            "The set is too large for a link: 70 sounds; save it as a file instead");
}

TEST_F(ApplicationLinks, ALinkOpensItsSoundAsAStepAndItsSetAsAnUnsavedSet) {
  app_.start();
  pass();
  const std::string code = app_.currentSoundCode();
  click(buttonFor(Action::kRandom)->number);
  pass();
  ASSERT_NE(app_.currentSoundCode(), code);
  app_.openLink("#" + code);
  pass();
  EXPECT_EQ(app_.currentSoundCode(), code);
  // Only one Random is clicked above; the first step is the one the application starts with. The
  // link's sound is added as a third step and drops neither of the others.
  EXPECT_EQ(labels(), (std::vector<std::string>{"Random", "Random", "Opened link"}));

  const std::string text = setText(3);
  app_.openLink("#set=" + base64UrlEncode(text));
  pass();
  EXPECT_EQ(app_.setPanel().set().text(), text);
  EXPECT_TRUE(app_.setPanel().path().empty());
  EXPECT_TRUE(app_.setPanel().modified()) << "its sounds are saved nowhere yet";
  EXPECT_EQ(toolkit_.text(kStatusLine), "Opened the link's set: 3 sounds");
}

TEST_F(ApplicationLinks, ABadLinkSaysWhyAndChangesNothing) {
  app_.start();
  // Opens a good set first, so that there are a sound, a set and a history that a bad link could
  // spoil.
  app_.openLink("#set=" + base64UrlEncode(setText(2)));
  pass();
  const std::string code = app_.currentSoundCode();
  const std::string set = app_.setPanel().set().text();
  const std::size_t steps = app_.history().steps().size();
  // One bad sound and one bad set, as both forms of link must leave the state alone and report in
  // the status line.
  for (const std::string& fragment : {std::string("#not-a-code"), std::string("#set=%%%")}) {
    SCOPED_TRACE(fragment);
    app_.openLink(fragment);
    pass();
    EXPECT_EQ(app_.currentSoundCode(), code);
    EXPECT_EQ(app_.setPanel().set().text(), set);
    EXPECT_EQ(app_.history().steps().size(), steps);
    EXPECT_TRUE(toolkit_.text(kStatusLine).ends_with("; nothing was opened"))
        << toolkit_.text(kStatusLine);
  }
}

}  // namespace
}  // namespace chirpel
