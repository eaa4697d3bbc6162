#include "platform/qt/QtDialogs.h"

#include <QFileDialog>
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
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    const QString& description = parts[i];
    const QString& pattern = parts[i + 1];
    // Qt reads the patterns from the parentheses; a description that shows them already is kept.
    filters << (description.endsWith(QStringLiteral("(%1)").arg(pattern))
                    ? description
                    : QStringLiteral("%1 (%2)").arg(description, pattern));
  }
  return filters;
}

}  // namespace

std::string QtDialogs::showFileDialog(bool save, std::string_view title,
                                      std::string_view defaultName, std::string_view filter,
                                      int filterIndex) {
  QFileDialog dialog(parent_, toQString(title));
  dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  // The file need not exist; the caller adds the extension and asks before overwriting.
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setOption(QFileDialog::DontConfirmOverwrite);
  const QStringList filters = nameFilters(filter);
  dialog.setNameFilters(filters);
  if (filterIndex >= 0 && filterIndex < filters.size())
    dialog.selectNameFilter(filters[filterIndex]);
  if (!defaultName.empty()) dialog.selectFile(toQString(defaultName));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().front().toStdString();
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
  return box.exec() == QMessageBox::Yes;
}

void QtDialogs::showError(std::string_view title, std::string_view text) {
  QMessageBox::warning(parent_, toQString(title), toQString(text));
}

}  // namespace chirpel
