// Qt's dialogs as the user meets them: each test answers the real, modal dialog from a timer, as a
// user would, and checks what the call returns.

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "adapters/qt/QtDialogs.h"

namespace chirpel {
namespace {

// As standard strings, which a failure shows as text.
std::string str(const QString& text) {
  return text.toStdString();
}
// The list overload converts element by element through the QString overload, so a failed list
// comparison prints each entry in readable form.
std::vector<std::string> str(const QStringList& texts) {
  std::vector<std::string> strings;
  for (const QString& text : texts) strings.push_back(str(text));
  return strings;
}

// Filters are description and pattern pairs split by '|'. Here the description already names its
// pattern, and the dialog is expected to show it unchanged, while "Sounds|*.bsf;*.wav" is expected
// as "Sounds (*.bsf *.wav)".
constexpr std::string_view kSoundFilter = "Brindlecove Sound FX (*.bsf)|*.bsf";

using Step = std::function<void(QWidget*)>;

// Acts on each modal window as it comes up, one step per window. A window that no step expects,
// or one left open too long, is noted and closed, so that a failing test ends instead of hanging.
class ModalScript {
 public:
  // The timer fires only while an event loop runs, which during a test is the loop of the modal
  // dialog itself. The callback holds this object's address, and the connection ends with timer_,
  // a member.
  explicit ModalScript(std::vector<Step> steps) : steps_(std::move(steps)) {
    QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
    timer_.start(5);
    // Started once for the whole script, so the five seconds in poll() are shared by all its
    // windows and not renewed for each one.
    clock_.start();
  }

  std::vector<std::string> faults;
  // True once the last step has been queued, which is slightly before that step has run.
  bool finished() const { return next_ == steps_.size(); }

 private:
  void poll() {
    QWidget* modal = QApplication::activeModalWidget();
    // Once the time is up, each tick notes and closes the window then on top, so a box over a
    // dialog goes first and the dialog follows on a later tick.
    if (modal != nullptr && clock_.elapsed() > 5000) {
      faults.push_back("still open: " + modal->windowTitle().toStdString());
      close(modal);
      return;
    }
    // A window gets one step for each time it comes to the top. When a message box over a file
    // dialog closes, the dialog differs from current_ again and takes the next step: typeName,
    // dismissRefusal, pressEscape act on the dialog, the box and the dialog. A null is stored too,
    // so a window opened after a gap counts as new.
    if (modal == current_) return;
    current_ = modal;
    if (modal == nullptr) return;
    if (finished()) {
      faults.push_back("unexpected window: " + modal->windowTitle().toStdString());
      close(modal);
      return;
    }
    // Queued: a step that opens a nested modal loop would otherwise hold up this timer.
    QTimer::singleShot(0, modal, [step = steps_[next_++], modal] { step(modal); });
  }

  // A dialog is rejected, which ends its exec() with the cancelled result. Another kind of widget
  // has no such result and is only asked to close.
  static void close(QWidget* modal) {
    if (auto* dialog = qobject_cast<QDialog*>(modal))
      dialog->reject();
    else
      modal->close();
  }

  std::vector<Step> steps_;
  // Advanced when a step is queued, before it runs, so a window opened by that step is matched
  // with the following one.
  std::size_t next_ = 0;
  // Only compared, never dereferenced, because the window it names may already be destroyed.
  QWidget* current_ = nullptr;
  QTimer timer_;
  QElapsedTimer clock_;
};

// Runs a blocking call while a script answers its windows, and returns what the call gave. The
// result is stored in a variable, so the call must return a value. The checks are EXPECTs because
// an ASSERT can leave only a function that returns void.
template <class Call>
auto answered(std::vector<Step> steps, Call call) {
  // Must exist before the call starts, since the call does not come back until its dialogs have
  // been answered.
  ModalScript script(std::move(steps));
  auto result = call();
  EXPECT_EQ(script.faults, std::vector<std::string>{});
  EXPECT_TRUE(script.finished()) << "a window the script expected did not open";
  return result;
}

// Puts the name in the file dialog's name field and clicks Open or Save.
Step typeName(const QString& name) {
  // The name is captured by value because the step runs later, from the timer. A failed ASSERT
  // leaves only this lambda; the dialog then stays open until the script's time limit closes it.
  return [name](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    ASSERT_NE(dialog, nullptr) << "not a file dialog: " << modal->windowTitle().toStdString();
    // These are the object names inside Qt's widget-based file dialog. A native dialog has no such
    // children, so the lookup would give null.
    auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    ASSERT_TRUE(edit != nullptr && buttons != nullptr) << "not Qt's own file dialog";
    edit->setText(name);
    // The button is found by role because it is Open in one mode and Save in the other. Returning
    // from the loop skips the FAIL below.
    for (QAbstractButton* button : buttons->buttons())
      if (buttons->buttonRole(button) == QDialogButtonBox::AcceptRole) return button->click();
    FAIL() << "no Open or Save button";
  };
}

// Goes to the folder in the dialog, then types the bare name.
Step typeNameIn(const QString& folder, const QString& name) {
  return [folder, name](QWidget* modal) {
    // A window of another type is passed over here, because typeName reports it just below.
    if (auto* dialog = qobject_cast<QFileDialog*>(modal)) dialog->setDirectory(folder);
    // Called directly and not given as a second step, since the script gives a window only one
    // step until another window has come between.
    typeName(name)(modal);
  };
}

Step pressEscape() {
  return [](QWidget* modal) { QTest::keyClick(modal, Qt::Key_Escape); };
}

// Enter as the user presses it: to whatever has the focus in the window.
Step pressEnter() {
  return [](QWidget* modal) {
    QWidget* focus = QApplication::focusWidget();
    // The focus may be null or lie in another window; the key then goes to the modal window
    // itself.
    QTest::keyClick(focus != nullptr && modal->isAncestorOf(focus) ? focus : modal, Qt::Key_Return);
  };
}

Step clickButton(QMessageBox::StandardButton which) {
  return [which](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    ASSERT_NE(box, nullptr) << "not a message box: " << modal->windowTitle().toStdString();
    // button() gives null for a button the box does not offer, so this stops the step before the
    // click.
    ASSERT_NE(box->button(which), nullptr);
    box->button(which)->click();
  };
}

// The box by which the file dialog refuses a path: over the dialog, with its title and an OK.
Step dismissRefusal(const QString& mentions) {
  return [mentions](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    ASSERT_NE(box, nullptr) << "not a message box: " << modal->windowTitle().toStdString();
    // The parent proves that the refusal belongs to the file dialog, which must still be open
    // beneath it.
    auto* dialog = qobject_cast<QFileDialog*>(box->parentWidget());
    ASSERT_NE(dialog, nullptr) << "the refusal is not over the file dialog";
    EXPECT_EQ(str(box->windowTitle()), str(dialog->windowTitle()));
    EXPECT_TRUE(box->text().contains(mentions)) << box->text().toStdString();
    // Once the box is gone the file dialog is on top again and takes the script's next step, so a
    // script with a refusal needs one more step to correct the name or cancel.
    clickButton(QMessageBox::Ok)(modal);
  };
}

class QtDialogsTest : public ::testing::Test {
 protected:
  // Qt's file dialog keeps its history in the user's Qt settings; the tests keep theirs apart.
  static void SetUpTestSuite() {
    // Shared by all tests of the suite and set before the first dialog opens, whereas folder_ is
    // new for each test, as GoogleTest builds a fresh fixture every time.
    settings_ = new QTemporaryDir;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings_->path());
  }
  static void TearDownTestSuite() {
    // Deleting the QTemporaryDir also removes its folder from the disk.
    delete settings_;
    settings_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(folder_.isValid());
    // An empty old.bsf is the one entry in the folder at the start; the file is closed when this
    // object goes out of scope.
    QFile existing(path("old.bsf"));
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    window_.show();
  }

  QString path(const QString& name) const { return folder_.path() + u'/' + name; }
  // Gives a path as the encoded file name bytes in a std::string, the form in which the dialogs
  // take and return paths.
  static std::string text(const QString& path) { return QFile::encodeName(path).toStdString(); }

  // Opens either dialog with no default path, so that a test can run the same case in both modes.
  std::string show(bool save, std::string_view title = "Title",
                   std::string_view filter = kSoundFilter, int filterIndex = 0) {
    return save ? dialogs_.showSaveFileDialog(title, "", filter, filterIndex)
                : dialogs_.showOpenFileDialog(title, "", filter, filterIndex);
  }

  static inline QTemporaryDir* settings_ = nullptr;
  QTemporaryDir folder_;
  // Being a widget, it needs the QApplication to exist before the fixture is built. It is declared
  // before dialogs_, which holds its address, and so is destroyed after it.
  QWidget window_;
  QtDialogs dialogs_{&window_};
};

TEST_F(QtDialogsTest, FileDialogsReturnTheFullPathTheUserChose) {
  const QString missing = path("missing");
  // Names of exactly the longest length and one more, in the test's folder.
  const auto ofLength = [&](int length) {
    // The folder and the slash that path() adds count towards the length. With a folder of 30
    // characters and a length of 100, the name gets 100 - 30 - 1 = 69 letters.
    return path(QString(length - folder_.path().size() - 1, u'n'));
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    QString expected;
  };
  // Each row runs for both modes, so a new name comes back from the open dialog too, although no
  // such file exists. An overwrite question for old.bsf would be a window without a step and so a
  // fault.
  const Case cases[] = {
      {"a new name, no extension added", {typeName(path("first"))}, path("first")},
      {"a bare name in the folder shown", {typeNameIn(folder_.path(), "first")}, path("first")},
      {"an existing file, without a question", {typeName(path("old.bsf"))}, path("old.bsf")},
      {"cancelled", {pressEscape()}, ""},
      {"a folder that does not exist is refused",
       {typeName(missing + "/first"), dismissRefusal(missing), pressEscape()},
       ""},
      {"a file is not a folder",
       {typeName(path("old.bsf/first")), dismissRefusal(path("old.bsf")), pressEscape()},
       ""},
      {"refused, then corrected",
       {typeName(missing + "/first"), dismissRefusal(missing), typeName(path("first"))},
       path("first")},
      {"the longest path",
       {typeName(ofLength(QtDialogs::kMaxPathLength))},
       ofLength(QtDialogs::kMaxPathLength)},
      {"a longer path is refused",
       {typeName(ofLength(QtDialogs::kMaxPathLength + 1)), dismissRefusal("259"), pressEscape()},
       ""},
  };
  const QString startFolder = QDir::currentPath();
  // If the test started in its own folder, a dialog that moved the current folder there would go
  // unnoticed below.
  ASSERT_NE(startFolder, folder_.path());
  for (const bool save : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(save ? "save: " : "open: ") + c.what);
      // The steps are copied into the script, so the row can be used again for the other mode. A
      // cancelled row expects an empty string.
      EXPECT_EQ(answered(c.steps, [&] { return show(save); }), text(c.expected));
      EXPECT_EQ(str(QDir::currentPath()), str(startFolder)) << "the current folder moved";
      EXPECT_FALSE(QFileInfo::exists(missing));
      EXPECT_EQ(
          str(QDir(folder_.path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)),
          std::vector<std::string>{"old.bsf"})
          << "a dialog created or removed a file";
    }
  }
}

TEST_F(QtDialogsTest, FileDialogsAreQtsOwnModalOverTheWindowWithTheFilterPreselected) {
  struct Case {
    bool save;
    std::string_view title;
    std::string_view filter;
    // Counts pairs from zero: with "Sounds|*.bsf;*.wav|All files|*", index 1 selects "All files
    // (*)".
    int filterIndex;
    std::vector<std::string> filters;
    std::string selected;
  };
  const Case cases[] = {
      {false,
       "Please choose file to load",
       kSoundFilter,
       0,
       {"Brindlecove Sound FX (*.bsf)"},
       "Brindlecove Sound FX (*.bsf)"},
      {true,
       "Save Wave Sound",
       "Wave Sound (*.wav)|*.wav",
       0,
       {"Wave Sound (*.wav)"},
       "Wave Sound (*.wav)"},
      // A description without its patterns, several patterns, and a later pair preselected.
      {true,
       "Save sound",
       "Sounds|*.bsf;*.wav|All files|*",
       1,
       {"Sounds (*.bsf *.wav)", "All files (*)"},
       "All files (*)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.title));
    // The checks and the closing Escape form a single step because the window gets only one. The
    // references stay valid, as answered() returns before this turn of the loop ends.
    const auto inspect = [&](QWidget* modal) {
      auto* dialog = qobject_cast<QFileDialog*>(modal);
      ASSERT_NE(dialog, nullptr);
      EXPECT_EQ(str(dialog->windowTitle()), c.title);
      EXPECT_EQ(dialog->acceptMode(), c.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
      // The lookups by object name in the other tests depend on this option.
      EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog));
      EXPECT_EQ(dialog->parentWidget(), &window_);
      EXPECT_TRUE(dialog->isModal());
      EXPECT_EQ(str(dialog->nameFilters()), c.filters);
      EXPECT_EQ(str(dialog->selectedNameFilter()), c.selected);
      pressEscape()(modal);
    };
    answered({inspect}, [&] { return show(c.save, c.title, c.filter, c.filterIndex); });
  }
}

// A default path opens the dialog in its folder with its name suggested and selected, so that
// Enter takes it and typing replaces it.
TEST_F(QtDialogsTest, ADefaultPathGivesTheFolderAndTheNameToSuggest) {
  struct Case {
    bool save;
    QString defaultName;
    QString folder;  // the dialog's; empty for wherever Qt opens it
    QString name;    // in the name field
  };
  const QString elsewhere = QDir::currentPath();
  // A path that ends in a slash gives a folder and no name. Where the default has no folder, or
  // one that does not exist, only the suggested name is checked and the folder is left open.
  const Case cases[] = {
      {true, path("coin.wav"), folder_.path(), "coin.wav"},
      {true, "boom.bsf", "", "boom.bsf"},
      {false, folder_.path() + u'/', folder_.path(), ""},
      {true, path("missing/coin.wav"), "", "coin.wav"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(str(c.defaultName));
    QString opened;
    const auto take = [&](QWidget* modal) {
      auto* dialog = qobject_cast<QFileDialog*>(modal);
      ASSERT_NE(dialog, nullptr);
      auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
      ASSERT_NE(edit, nullptr);
      // Kept for the check after the call, since two of the rows do not fix the folder in advance.
      opened = dialog->directory().path();
      if (!c.folder.isEmpty()) {
        // Canonical paths are compared so that a temporary folder reached through a symbolic link
        // still matches.
        EXPECT_EQ(str(QFileInfo(opened).canonicalFilePath()),
                  str(QFileInfo(c.folder).canonicalFilePath()));
      }
      EXPECT_EQ(str(edit->text()), str(c.name));
      EXPECT_EQ(str(edit->selectedText()), str(c.name));
      // With no name suggested there is nothing for Enter to take, so this row cancels and expects
      // an empty result.
      if (c.name.isEmpty()) return pressEscape()(modal);
      // The text is left untouched, so the path returned comes from the suggestion alone.
      QTest::keyClick(edit, Qt::Key_Return);
    };
    const std::string chosen = answered({take}, [&] {
      const std::string name = QFile::encodeName(c.defaultName).toStdString();
      return c.save ? dialogs_.showSaveFileDialog("Save", name, kSoundFilter, 0)
                    : dialogs_.showOpenFileDialog("Open", name, kSoundFilter, 0);
    });
    // For coin.wav in the test folder this is that folder, a slash and coin.wav. For a bare
    // boom.bsf it is the folder the dialog reported, joined with the name.
    EXPECT_EQ(chosen, c.name.isEmpty() ? "" : text(QDir(opened).filePath(c.name)));
  }
  EXPECT_EQ(str(QDir::currentPath()), str(elsewhere)) << "the current folder moved";
}

TEST_F(QtDialogsTest, AskYesNoIsTrueOnlyForYes) {
  const std::string title = "File exists";
  const std::string question = "The file 'x' already exists. Would you like to overwrite it?";
  struct Case {
    const char* what;
    Step answer;
    bool expected;
  };
  // Enter goes to the focused widget and must give false, so Yes may not be the button that Enter
  // presses.
  const Case cases[] = {{"Yes", clickButton(QMessageBox::Yes), true},
                        {"No", clickButton(QMessageBox::No), false},
                        {"Escape", pressEscape(), false},
                        {"Enter", pressEnter(), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Checks the box first and then gives the row's answer in the same step, as the answer closes
    // the window.
    const auto inspect = [&](QWidget* modal) {
      auto* box = qobject_cast<QMessageBox*>(modal);
      ASSERT_NE(box, nullptr);
      EXPECT_EQ(str(box->windowTitle()), title);
      EXPECT_EQ(str(box->text()), question);
      EXPECT_EQ(box->standardButtons(), QMessageBox::Yes | QMessageBox::No);
      EXPECT_EQ(box->icon(), QMessageBox::NoIcon);
      EXPECT_EQ(box->parentWidget(), &window_);
      c.answer(modal);
    };
    const auto ask = [&] { return dialogs_.askYesNo(title, question); };
    EXPECT_EQ(answered({inspect}, ask), c.expected);
  }
}

// Neither Escape nor Enter loses the work: Escape is Cancel, Enter is Save.
TEST_F(QtDialogsTest, AskSaveChangesOffersSaveDiscardAndCancel) {
  const std::string title = "Unsaved sound set";
  const std::string question = "Save the changes to game before starting a new set?";
  struct Case {
    const char* what;
    Step answer;
    SaveAnswer expected;
  };
  const Case cases[] = {{"Save", clickButton(QMessageBox::Save), SaveAnswer::kSave},
                        {"Discard", clickButton(QMessageBox::Discard), SaveAnswer::kDiscard},
                        {"Cancel", clickButton(QMessageBox::Cancel), SaveAnswer::kCancel},
                        {"Escape", pressEscape(), SaveAnswer::kCancel},
                        {"Enter", pressEnter(), SaveAnswer::kSave}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto inspect = [&](QWidget* modal) {
      auto* box = qobject_cast<QMessageBox*>(modal);
      ASSERT_NE(box, nullptr);
      EXPECT_EQ(str(box->windowTitle()), title);
      EXPECT_EQ(str(box->text()), question);
      EXPECT_EQ(box->standardButtons(),
                QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
      // The wording is checked because Qt's own label for this standard button depends on the
      // platform's button layout.
      EXPECT_EQ(str(box->button(QMessageBox::Discard)->text()), "&Discard");
      EXPECT_EQ(box->parentWidget(), &window_);
      c.answer(modal);
    };
    const auto ask = [&] { return dialogs_.askSaveChanges(title, question); };
    EXPECT_EQ(answered({inspect}, ask), c.expected);
  }
}

TEST_F(QtDialogsTest, AskReloadKeepsYourVersionUnlessReloadIsClicked) {
  // These buttons carry their own labels, so they are found by their exact text, including the '&'
  // that marks the mnemonic.
  const auto clickText = [](const char* text) {
    return [text](QWidget* modal) {
      for (QPushButton* button : modal->findChildren<QPushButton*>())
        if (button->text() == QString::fromUtf8(text)) return button->click();
      FAIL() << "no button " << text;
    };
  };
  struct Case {
    const char* what;
    Step answer;
    bool expected;
  };
  // Both keys must keep the user's version, so a stray key press cannot throw away unsaved edits.
  const Case cases[] = {{"Reload", clickText("&Reload"), true},
                        {"Keep mine", clickText("&Keep mine"), false},
                        {"Escape", pressEscape(), false},
                        {"Enter", pressEnter(), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto inspect = [&](QWidget* modal) {
      auto* box = qobject_cast<QMessageBox*>(modal);
      ASSERT_NE(box, nullptr);
      EXPECT_EQ(str(box->text()), "game.bsfset was changed on disk.");
      EXPECT_EQ(box->buttons().size(), 2);
      c.answer(modal);
    };
    const auto ask = [&] {
      return dialogs_.askReload("Sound set changed on disk", "game.bsfset was changed on disk.");
    };
    EXPECT_EQ(answered({inspect}, ask), c.expected);
  }
}

TEST_F(QtDialogsTest, ShowErrorShowsTheTextWithAnOkButton) {
  const auto inspect = [&](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(str(box->windowTitle()), "Failed");
    EXPECT_EQ(str(box->text()), "Could not save 'x.bsf': Permission denied.");
    EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
    EXPECT_EQ(box->parentWidget(), &window_);
    clickButton(QMessageBox::Ok)(modal);
  };
  // The 0 only gives answered() a value to store; what matters here is that the script saw the box
  // and closed it.
  answered({inspect}, [&] {
    dialogs_.showError("Failed", "Could not save 'x.bsf': Permission denied.");
    return 0;
  });
}

TEST_F(QtDialogsTest, AskTextGivesWhatWasTypedAndNothingWhenCancelled) {
  const auto type = [](const QString& text) {
    return [text](QWidget* modal) {
      auto* edit = modal->findChild<QLineEdit*>();
      ASSERT_NE(edit, nullptr);
      // Checked before the text is replaced, because afterwards the initial value can no longer be
      // seen.
      EXPECT_EQ(str(edit->text()), "coin 2") << "it starts with the text given";
      edit->setText(text);
      QTest::keyClick(edit, Qt::Key_Return);
    };
  };
  const auto ask = [&] { return dialogs_.askText("Rename sound", "Name:", "coin 2"); };
  EXPECT_EQ(answered({type("pickup")}, ask), std::optional<std::string>("pickup"));
  // Cancelling gives no value at all, which callers can tell apart from a text that was typed.
  EXPECT_EQ(answered({pressEscape()}, ask), std::nullopt);
}

// Each label's mnemonic is underlined, not shown as "&", and moves the focus to its field.
TEST_F(QtDialogsTest, EveryExportDialogLabelHasItsFieldAsBuddy) {
  // The values are positional: folder, container, rate and depth come first, and those left out at
  // the end keep their defaults.
  const ExportChoice start{"sounds", "wav", "44100", "", "", "0"};
  const std::vector<std::string> containers = {"wav"};
  const std::vector<std::string> depths = {"16"};
  const auto inspect = [](QWidget* modal) {
    std::vector<std::string> labels;
    for (const QLabel* label : modal->findChildren<QLabel*>()) {
      // Labels without a mnemonic need no buddy and are not counted.
      if (!label->text().contains(u'&')) continue;
      labels.push_back(str(label->text()));
      EXPECT_NE(label->buddy(), nullptr) << str(label->text()) << " shows its '&'";
    }
    // One label for each of the eight values in an ExportChoice, so a field added without a
    // mnemonic label does not change this count but a lost one does.
    EXPECT_EQ(labels.size(), 8u);
    // The focus starts on another field, so that Alt+F has to move it for the next check to hold.
    modal->findChild<QLineEdit*>(QStringLiteral("rate"))->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F, Qt::AltModifier);
    EXPECT_EQ(QApplication::focusWidget(), modal->findChild<QLineEdit*>(QStringLiteral("folder")));
    QTest::keyClick(modal, Qt::Key_Escape);
  };
  answered({inspect}, [&] {
    return dialogs_.askExport(start, containers, depths,
                              [](const ExportChoice&) { return std::string(); });
  });
}

// OK asks the check first: a problem is shown over the dialog, which stays open with what was
// typed.
TEST_F(QtDialogsTest, TheExportDialogKeepsAWrongChoiceOpenAndGivesBackARightOne) {
  const ExportChoice start{"sounds", "wav", "44100", "", "", "0"};
  const std::vector<std::string> containers = {"wav", "flac", "ogg"};
  const std::vector<std::string> depths = {"8", "16", "24", "32f"};
  // Records each choice the dialog submits to the check, in order, so the test can count how often
  // it was asked.
  std::vector<ExportChoice> checked;
  const auto problem = [&checked](const ExportChoice& choice) {
    checked.push_back(choice);
    // An empty string accepts the choice and other text is the problem to show: "7" is refused and
    // "22050" passes.
    return choice.rate == "7" ? std::string("rate 7 is outside 8000 to 192000") : std::string();
  };
  const auto field = [](QWidget* modal, const char* name) {
    return modal->findChild<QLineEdit*>(QString::fromUtf8(name));
  };
  const auto fill = [&](const char* rate) {
    return [&, rate](QWidget* modal) {
      ASSERT_NE(field(modal, "rate"), nullptr);
      // Also holds on the second visit, after the refusal, which shows that the dialog kept its
      // contents.
      EXPECT_EQ(str(field(modal, "folder")->text()), "sounds");
      field(modal, "rate")->setText(QString::fromUtf8(rate));
      field(modal, "peak")->setText(QStringLiteral("-3"));
      // The spaces are deliberate: the choice handed back must contain "-18" without them.
      field(modal, "loudness")->setText(QStringLiteral(" -18 "));
      field(modal, "truePeak")->setText(QStringLiteral("-2"));
      auto* container = modal->findChild<QComboBox*>(QStringLiteral("container"));
      auto* depth = modal->findChild<QComboBox*>(QStringLiteral("depth"));
      ASSERT_TRUE(container && depth);
      // Entries are selected by their item data, not by the text shown, so the labels may differ
      // from the values.
      container->setCurrentIndex(container->findData(QStringLiteral("flac")));
      depth->setCurrentIndex(depth->findData(QStringLiteral("24")));
      modal->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    };
  };
  const auto refusal = [](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(str(box->text()), "rate 7 is outside 8000 to 192000");
    clickButton(QMessageBox::Ok)(modal);
  };
  // Three steps for two windows: the dialog submits 7, the box reports the problem, and the same
  // dialog, on top again, submits 22050.
  const std::optional<ExportChoice> chosen = answered({fill("7"), refusal, fill("22050")}, [&] {
    return dialogs_.askExport(start, containers, depths, problem);
  });
  // The sixth value, "0", is not touched by fill() and comes through from start; the others are
  // the folder kept and the values entered on the second visit.
  EXPECT_EQ(chosen, (ExportChoice{"sounds", "flac", "22050", "24", "-3", "0", "-18", "-2"}));
  // One check for each click on OK, counted before the cancelled run below.
  EXPECT_EQ(checked.size(), 2u);
  EXPECT_EQ(answered({pressEscape()},
                     [&] { return dialogs_.askExport(start, containers, depths, problem); }),
            std::nullopt);
}

}  // namespace
}  // namespace chirpel
