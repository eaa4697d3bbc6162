#include "platform/qt/QtDialogs.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QStringList>

namespace chirpel {

namespace {

QString toQString(std::string_view text) {
  return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// "description|pattern|description|pattern" as Qt's name filters, "description (pattern)".
QStringList nameFilters(std::string_view filter) {
  const QStringList parts = toQString(filter).split(u'|');
  QStringList filters;
  // Takes the parts in pairs and ignores a last one without a partner, so an empty filter gives no
  // entries. "Sounds|*.wav;*.mp3" becomes "Sounds (*.wav *.mp3)", while "Sounds (*.wav)|*.wav"
  // stays "Sounds (*.wav)".
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    const QString& description = parts[i];
    // Qt separates patterns with blanks, not semicolons.
    const QString patterns = parts[i + 1].split(u';', Qt::SkipEmptyParts).join(u' ');
    // Qt reads the patterns from the parentheses; a description that shows them already is kept.
    filters << (description.endsWith(QStringLiteral("(%1)").arg(patterns))
                    ? description
                    : QStringLiteral("%1 (%2)").arg(description, patterns));
  }
  return filters;
}

// Qt's own dialog accepts a name in a folder that does not exist, and paths of any length.
class FileDialog final : public QFileDialog {
 public:
  using QFileDialog::QFileDialog;

  // Runs when the user confirms. Returning without the base call keeps the dialog open with the
  // typed name in place, so the user can correct it.
  void accept() override {
    const QStringList files = selectedFiles();
    // A folder is not chosen but opened by Qt's accept, so only a file's path is checked.
    if (!files.isEmpty() && !QFileInfo(files.front()).isDir()) {
      const QString& path = files.front();
      const QString folder = QFileInfo(path).absolutePath();
      if (!QFileInfo(folder).isDir()) {
        QMessageBox::warning(this, windowTitle(),
                             QStringLiteral("The folder '%1' does not exist.").arg(folder));
        return;
      }
      // The length counts QString's UTF-16 units, not bytes; a path of exactly the limit is
      // accepted.
      if (path.size() > QtDialogs::kMaxPathLength) {
        QMessageBox::warning(this, windowTitle(),
                             QStringLiteral("The path '%1' is longer than %2 characters.")
                                 .arg(path)
                                 .arg(QtDialogs::kMaxPathLength));
        return;
      }
    }
    QFileDialog::accept();
  }
};

}  // namespace

// Returns the chosen path, or an empty string when the user cancels. The path may name a file that
// does not exist, even when opening, so the caller has to handle that.
std::string QtDialogs::showFileDialog(bool save, std::string_view title,
                                      std::string_view defaultName, std::string_view filter,
                                      int filterIndex) {
  FileDialog dialog(parent_, toQString(title));
  // A platform or portal dialog may never appear, or never return, on a bare X server; Qt's own
  // works everywhere. Set first: the other settings go to whichever dialog is in use.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  // The file need not exist; the caller adds the extension and asks before overwriting.
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setOption(QFileDialog::DontConfirmOverwrite);
  const QStringList filters = nameFilters(filter);
  dialog.setNameFilters(filters);
  // The index counts from 0 over the built filters; one outside them leaves Qt's own first choice.
  if (filterIndex >= 0 && filterIndex < filters.size())
    dialog.selectNameFilter(filters[filterIndex]);
  // A path names the folder to open in, then the name to suggest.
  QString name = toQString(defaultName);
  // "/tmp/a.wav" splits into the folder "/tmp" and the name "a.wav". For "/a.wav" the slash is at
  // 0 and the part before it is empty, so the root is named explicitly. A name without a slash
  // leaves the folder to Qt.
  if (const qsizetype slash = name.lastIndexOf(u'/'); slash >= 0) {
    const QString folder = slash == 0 ? QStringLiteral("/") : name.left(slash);
    // A folder that is gone is skipped, but the name after it is still suggested.
    if (QFileInfo(folder).isDir()) dialog.setDirectory(folder);
    name = name.mid(slash + 1);
  }
  if (!name.isEmpty()) {
    dialog.selectFile(name);
    // Typing replaces the suggestion, as a rename does; the arrow keys keep it.
    if (auto* edit = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
      edit->selectAll();
  }
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  // File names are turned into the bytes the file system uses, so that the result can be passed to
  // file calls as it is.
  return QFile::encodeName(dialog.selectedFiles().front()).toStdString();
}

std::string QtDialogs::showOpenFileDialog(std::string_view title, std::string_view defaultName,
                                          std::string_view filter, int filterIndex) {
  return showFileDialog(false, title, defaultName, filter, filterIndex);
}

std::string QtDialogs::showSaveFileDialog(std::string_view title, std::string_view defaultName,
                                          std::string_view filter, int filterIndex) {
  return showFileDialog(true, title, defaultName, filter, filterIndex);
}

bool QtDialogs::askYesNo(std::string_view title, std::string_view text) {
  QMessageBox box(QMessageBox::NoIcon, toQString(title), toQString(text),
                  QMessageBox::Yes | QMessageBox::No, parent_);
  // Only the Yes button counts as consent; closing the box in another way gives false.
  return box.exec() == QMessageBox::Yes;
}

void QtDialogs::showError(std::string_view title, std::string_view text) {
  QMessageBox::warning(parent_, toQString(title), toQString(text));
}

}  // namespace chirpel
