#include "adapters/qt/QtDialogs.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <algorithm>

namespace chirpel {

namespace {

QString toQString(std::string_view text) {
  return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// "description|pattern|description|pattern" as Qt's name filters, "description (pattern)".
QStringList nameFilters(std::string_view filter) {
  const QStringList parts = toQString(filter).split(u'|');
  QStringList filters;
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
  if (filterIndex >= 0 && filterIndex < filters.size())
    dialog.selectNameFilter(filters[filterIndex]);
  // A path names the folder to open in, then the name to suggest.
  QString name = toQString(defaultName);
  if (const qsizetype slash = name.lastIndexOf(u'/'); slash >= 0) {
    const QString folder = slash == 0 ? QStringLiteral("/") : name.left(slash);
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
  // Every question asks before something that cannot be undone; Enter leaves things as they are.
  box.setDefaultButton(QMessageBox::No);
  return box.exec() == QMessageBox::Yes;
}

SaveAnswer QtDialogs::askSaveChanges(std::string_view title, std::string_view text) {
  QMessageBox box(QMessageBox::Warning, toQString(title), toQString(text),
                  QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, parent_);
  // Some platform themes call Discard "Close without Saving", which is wrong for New or Open.
  box.button(QMessageBox::Discard)->setText(QStringLiteral("&Discard"));
  box.setDefaultButton(QMessageBox::Save);
  box.setEscapeButton(QMessageBox::Cancel);
  switch (box.exec()) {
    case QMessageBox::Save:
      return SaveAnswer::kSave;
    case QMessageBox::Discard:
      return SaveAnswer::kDiscard;
    default:
      return SaveAnswer::kCancel;
  }
}

bool QtDialogs::askReload(std::string_view title, std::string_view text) {
  QMessageBox box(QMessageBox::Warning, toQString(title), toQString(text), QMessageBox::NoButton,
                  parent_);
  QPushButton* reload = box.addButton(QStringLiteral("&Reload"), QMessageBox::DestructiveRole);
  QPushButton* keep = box.addButton(QStringLiteral("&Keep mine"), QMessageBox::RejectRole);
  box.setDefaultButton(keep);
  box.setEscapeButton(keep);
  box.exec();
  return box.clickedButton() == reload;
}

void QtDialogs::showError(std::string_view title, std::string_view text) {
  QMessageBox::warning(parent_, toQString(title), toQString(text));
}

std::optional<std::string> QtDialogs::askText(std::string_view title, std::string_view label,
                                              std::string_view text) {
  bool accepted = false;
  const QString typed = QInputDialog::getText(parent_, toQString(title), toQString(label),
                                              QLineEdit::Normal, toQString(text), &accepted);
  if (!accepted) return std::nullopt;
  return typed.toStdString();
}

namespace {

QComboBox* choices(std::span<const std::string> items, const std::string& chosen,
                   const QString& first = {}) {
  auto* box = new QComboBox;
  if (!first.isNull()) box->addItem(first, QString());
  for (const std::string& item : items) box->addItem(toQString(item), toQString(item));
  box->setCurrentIndex(std::max(0, box->findData(toQString(chosen))));
  return box;
}

}  // namespace

std::optional<ExportChoice> QtDialogs::askExport(
    const ExportChoice& choice, std::span<const std::string> containers,
    std::span<const std::string> sampleFormats,
    const std::function<std::string(const ExportChoice&)>& problem) {
  QDialog dialog(parent_);
  dialog.setWindowTitle(QStringLiteral("Export the sound set"));
  auto* form = new QFormLayout(&dialog);
  auto* folder = new QLineEdit(toQString(choice.folder));
  auto* browse = new QPushButton(QStringLiteral("Choose..."));
  // Enter in a field is OK, not the folder dialog.
  browse->setAutoDefault(false);
  auto* folderRow = new QHBoxLayout;
  folderRow->addWidget(folder);
  folderRow->addWidget(browse);
  // A row of a layout gets no buddy from the form, and a label without one shows its "&".
  auto* folderLabel = new QLabel(QStringLiteral("&Folder:"));
  folderLabel->setBuddy(folder);
  form->addRow(folderLabel, folderRow);
  QComboBox* container = choices(containers, choice.container);
  form->addRow(QStringLiteral("F&ormat:"), container);
  auto* rate = new QLineEdit(toQString(choice.rate));
  form->addRow(QStringLiteral("&Rate (Hz):"), rate);
  QComboBox* depth =
      choices(sampleFormats, choice.sampleFormat, QStringLiteral("the format's own"));
  form->addRow(QStringLiteral("&Depth:"), depth);
  auto* peak = new QLineEdit(toQString(choice.peak));
  peak->setPlaceholderText(QStringLiteral("the format's usual"));
  form->addRow(QStringLiteral("&Peak (dBFS):"), peak);
  auto* fade = new QLineEdit(toQString(choice.fade));
  form->addRow(QStringLiteral("F&ade (ms):"), fade);
  auto* loudness = new QLineEdit(toQString(choice.loudness));
  loudness->setPlaceholderText(QStringLiteral("none: the peak sets the level"));
  form->addRow(QStringLiteral("&Loudness (LUFS):"), loudness);
  auto* truePeak = new QLineEdit(toQString(choice.truePeak));
  truePeak->setPlaceholderText(QStringLiteral("-1"));
  form->addRow(QStringLiteral("&True peak (dBTP):"), truePeak);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  form->addRow(buttons);
  // Named for the tests that fill them in.
  folder->setObjectName(QStringLiteral("folder"));
  container->setObjectName(QStringLiteral("container"));
  rate->setObjectName(QStringLiteral("rate"));
  depth->setObjectName(QStringLiteral("depth"));
  peak->setObjectName(QStringLiteral("peak"));
  fade->setObjectName(QStringLiteral("fade"));
  loudness->setObjectName(QStringLiteral("loudness"));
  truePeak->setObjectName(QStringLiteral("truePeak"));
  QObject::connect(browse, &QPushButton::clicked, &dialog, [&] {
    QFileDialog chooser(&dialog, QStringLiteral("Export folder"), folder->text());
    chooser.setOption(QFileDialog::DontUseNativeDialog);
    chooser.setFileMode(QFileDialog::Directory);
    chooser.setOption(QFileDialog::ShowDirsOnly);
    if (chooser.exec() == QDialog::Accepted && !chooser.selectedFiles().isEmpty())
      folder->setText(chooser.selectedFiles().front());
  });
  ExportChoice chosen;
  const auto read = [&] {
    chosen.folder = QFile::encodeName(folder->text()).toStdString();
    chosen.container = container->currentData().toString().toStdString();
    chosen.rate = rate->text().trimmed().toStdString();
    chosen.sampleFormat = depth->currentData().toString().toStdString();
    chosen.peak = peak->text().trimmed().toStdString();
    chosen.fade = fade->text().trimmed().toStdString();
    chosen.loudness = loudness->text().trimmed().toStdString();
    chosen.truePeak = truePeak->text().trimmed().toStdString();
  };
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, [&] {
    read();
    const std::string why = problem(chosen);
    if (why.empty())
      dialog.accept();
    else
      QMessageBox::warning(&dialog, dialog.windowTitle(), toQString(why));
  });
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return chosen;
}

}  // namespace chirpel
