// Every window of the desktop program, signed in to qqsim's demo world and shown in the
// program's own font at 96 and 120 dots per inch, and in a desktop's default font: no label,
// button, check box, edit, drop-down list or spin box shows less than its whole text, no number in
// a list is cut short, and no control reaches past the edge of what holds it.
#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOption>
#include <QTreeView>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "screenshots/window_gallery.h"
#include "ui/desktop_test_support.h"
#include "ui/ui_font.h"

namespace novrel::ui::test {
namespace {

// Edits of free text longer than their box by nature: they scroll, and the operator expects
// them to. Every other edit holds a short value that must show whole.
const std::set<std::string> kScrollingEdits = {
    "main-window/签名框",             // the signature
    "login/编辑框3",                  // the notes line
    "settings-messages/编辑框6",      // shake reply
    "settings-messages/编辑框2",      // default reply
    "reply-editor/编辑框3",           // keyword of the chosen row
    "reply-editor/编辑框4",           // its reply
    "settings-group-admin/编辑框8",   // the blacklisted members of the chosen row
    "settings-group-admin/编辑框10",  // its reason for refusing
};

// The size each window opens with; at 96 dpi everything fits in it.
const std::map<std::string, QSize> kDefaultSizes = {
    {"splash", {247, 88}},
    {"login", {251, 262}},
    {"loading-popup", {138, 29}},
    {"main-window", {282, 388}},
    {"message-box", {396, 289}},
    {"send-message", {247, 133}},
    {"member-list", {348, 307}},
    {"pictures", {214, 236}},
    {"settings-basic", {372, 278}},
    {"settings-plugins", {372, 278}},
    {"settings-messages", {372, 278}},
    {"settings-group-admin", {372, 278}},
    {"reply-editor", {360, 250}},
    {"verify-code", {139, 111}},
    {"downloader", {549, 451}},
    {"history", {820, 520}},
};
// Windows that take the size their content needs.
const std::set<std::string> kSizedByContent = {"question"};

struct Cut {
  std::string where;  // window/control
  std::string text;
  int needed = 0;
  int room = 0;
};

std::string name_of(const QWidget& control) {
  const QString name = control.objectName();
  return name.isEmpty() ? std::string(control.metaObject()->className()) : name.toStdString();
}

// The widest line of `text`.
int text_width(const QFontMetrics& metrics, const QString& text) {
  int widest = 0;
  for (const QString& line : text.split(QLatin1Char('\n'))) {
    widest = std::max(widest, metrics.horizontalAdvance(line));
  }
  return widest;
}

class TextFitWalker {
 public:
  explicit TextFitWalker(std::vector<Cut>& cuts) : cuts_(cuts) {}

  void walk(QWidget& window, const std::string& window_name) {
    window_ = window_name;
    for (QWidget* control : window.findChildren<QWidget*>()) {
      if (!control->isVisibleTo(&window) || control->window() != &window) continue;
      check_inside_parent(*control);
      if (auto* label = qobject_cast<QLabel*>(control)) {
        check_label(*label);
      } else if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        check_button(*button);
      } else if (auto* edit = qobject_cast<QLineEdit*>(control)) {
        check_edit(*edit);
      } else if (auto* combo = qobject_cast<QComboBox*>(control)) {
        check_combo(*combo);
      } else if (auto* spin = qobject_cast<QSpinBox*>(control)) {
        check_spin(*spin);
      } else if (auto* list = qobject_cast<QTreeView*>(control)) {
        check_numbers(*list);
      }
    }
  }

 private:
  void cut_if(const QWidget& control, const QString& text, int needed, int room) {
    if (needed <= room) return;
    cuts_.push_back({window_ + "/" + name_of(control), text.toStdString(), needed, room});
  }

  // A control hidden in part behind the edge of its parent (a page, a group box, the window).
  void check_inside_parent(const QWidget& control) {
    const QWidget* parent = control.parentWidget();
    if (!parent || qobject_cast<const QAbstractScrollArea*>(parent) ||
        qobject_cast<const QAbstractScrollArea*>(parent->parentWidget())) {
      return;  // the inner parts of lists and text boxes are theirs to place
    }
    const bool kind =
        qobject_cast<const QLabel*>(&control) || qobject_cast<const QAbstractButton*>(&control) ||
        qobject_cast<const QLineEdit*>(&control) || qobject_cast<const QComboBox*>(&control) ||
        qobject_cast<const QAbstractSpinBox*>(&control) ||
        qobject_cast<const QAbstractScrollArea*>(&control) ||
        qobject_cast<const QGroupBox*>(&control);
    if (!kind || parent->rect().contains(control.geometry())) return;
    const QRect place = control.geometry();
    std::ostringstream where;
    where << "reaches past its parent: " << place.x() << ',' << place.y() << ' ' << place.width()
          << 'x' << place.height() << " in " << parent->width() << 'x' << parent->height();
    cuts_.push_back({window_ + "/" + name_of(control), where.str(), 0, 0});
  }

  void check_label(const QLabel& label) {
    if (label.text().isEmpty() || label.wordWrap() || !label.pixmap().isNull()) return;
    const QFontMetrics metrics = label.fontMetrics();
    const QString shown =
        label.textFormat() == Qt::RichText ||
                (label.textFormat() == Qt::AutoText && Qt::mightBeRichText(label.text()))
            ? QString()
            : label.text();
    if (shown.isEmpty()) return;
    const QRect room = label.contentsRect().adjusted(label.margin(), label.margin(),
                                                     -label.margin(), -label.margin());
    cut_if(label, shown, text_width(metrics, shown), room.width());
    const int lines = static_cast<int>(shown.count(QLatin1Char('\n'))) + 1;
    cut_if(label, shown + " (height)", metrics.height() * lines, room.height());
  }

  void check_button(const QAbstractButton& button) {
    if (button.text().isEmpty()) return;
    QStyle* style = button.style();
    const QFontMetrics metrics = button.fontMetrics();
    const QString text = QString(button.text()).remove(QLatin1Char('&'));
    int room = 0;
    int needed = text_width(metrics, text);
    if (qobject_cast<const QCheckBox*>(&button) || qobject_cast<const QRadioButton*>(&button)) {
      QStyleOptionButton option;
      option.initFrom(&button);
      option.text = button.text();
      const bool check = qobject_cast<const QCheckBox*>(&button) != nullptr;
      room =
          style
              ->subElementRect(check ? QStyle::SE_CheckBoxContents : QStyle::SE_RadioButtonContents,
                               &option, &button)
              .width();
    } else {
      QStyleOptionButton option;
      option.initFrom(&button);
      option.text = button.text();
      room = style->subElementRect(QStyle::SE_PushButtonContents, &option, &button).width();
      needed += style->pixelMetric(QStyle::PM_ButtonMargin, &option, &button);
    }
    cut_if(button, text, needed, room);
  }

  void check_edit(const QLineEdit& edit) {
    if (edit.text().isEmpty() || edit.echoMode() != QLineEdit::Normal) return;
    if (kScrollingEdits.count(window_ + "/" + name_of(edit))) return;
    QStyleOptionFrame option;
    option.initFrom(&edit);
    option.lineWidth = edit.hasFrame()
                           ? edit.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, &edit)
                           : 0;
    const QMargins text_margins = edit.textMargins();
    // Two pixels on either side are the line edit's own, for the cursor.
    const int room =
        edit.style()->subElementRect(QStyle::SE_LineEditContents, &option, &edit).width() -
        text_margins.left() - text_margins.right() - 2 * 2;
    cut_if(edit, edit.text(), edit.fontMetrics().horizontalAdvance(edit.text()) + 1, room);
  }

  void check_combo(const QComboBox& combo) {
    QStyleOptionComboBox option;
    option.initFrom(&combo);
    option.editable = combo.isEditable();
    const int room =
        combo.style()
            ->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, &combo)
            .width();
    // Any entry may be the chosen one.
    for (int i = 0; i < combo.count(); ++i) {
      const QString text = combo.itemText(i);
      cut_if(combo, text, combo.fontMetrics().horizontalAdvance(text) + 2, room);
    }
  }

  void check_spin(const QSpinBox& spin) {
    QStyleOptionSpinBox option;
    option.initFrom(&spin);
    const int room =
        spin.style()
            ->subControlRect(QStyle::CC_SpinBox, &option, QStyle::SC_SpinBoxEditField, &spin)
            .width();
    const QString widest = spin.prefix() + QString::number(spin.maximum()) + spin.suffix();
    cut_if(spin, widest, spin.fontMetrics().horizontalAdvance(widest) + 4, room);
  }

  // Numbers (QQ numbers, uins, group numbers) in a list are never cut: an elided number is a
  // wrong number. Names may be.
  void check_numbers(const QTreeView& list) {
    const QAbstractItemModel* model = list.model();
    if (!model) return;
    const int margin =
        2 * (list.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &list) + 1);
    for (int column = 0; column < model->columnCount(); ++column) {
      if (list.isColumnHidden(column)) continue;
      const int room = list.header()->sectionSize(column) - margin;
      const QString title = model->headerData(column, Qt::Horizontal).toString();
      for (int row = 0; row < model->rowCount(); ++row) {
        const QString text = model->index(row, column).data().toString();
        bool digits = !text.isEmpty();
        for (const QChar c : text) digits = digits && c.isDigit();
        if (!digits) continue;
        cut_if(list, title + ": " + text, list.fontMetrics().horizontalAdvance(text), room);
      }
    }
  }

  std::vector<Cut>& cuts_;
  std::string window_;
};

// The program's font on a plain display, on one of 120 dpi, and a desktop's usual default
// (DejaVu Sans, 10 points) in case the program's font were ever not applied or not installed.
struct Display {
  const char* name;
  QFont font;
  bool plain;  // the windows open at their default sizes
};

Display display(int index) {
  switch (index) {
    case 0:
      return {"ProgramFontAt96Dpi", program_font(96), true};
    case 1:
      return {"ProgramFontAt120Dpi", program_font(120), false};
    default: {
      QFont dejavu(QStringLiteral("DejaVu Sans"));
      dejavu.setPointSize(10);
      return {"DesktopDefaultFont", dejavu, false};
    }
  }
}

class WindowTextFitTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override { QApplication::setFont(display(GetParam()).font); }
  void TearDown() override { QApplication::setFont(program_font()); }
};

TEST_P(WindowTextFitTest, EveryControlShowsItsWholeText) {
  std::vector<Cut> cuts;
  std::set<std::string> windows;
  std::map<std::string, QSize> sizes;
  TextFitWalker walker(cuts);
  gallery::GalleryOptions options;
  options.bin_dir = QCoreApplication::applicationDirPath().toStdString();
  options.demo_data = DEMO_DATA_DIR;
  const int faults =
      gallery::walk_every_window(options, [&](QWidget& window, const std::string& name) {
        windows.insert(name);
        sizes[name] = window.size();
        walker.walk(window, name);
      });
  ASSERT_EQ(faults, 0) << "the windows could not all be shown";
  EXPECT_EQ(windows.size(), kDefaultSizes.size() + kSizedByContent.size())
      << "every window, each settings page apart";
  if (display(GetParam()).plain) {
    for (const auto& [name, size] : sizes) {
      if (kSizedByContent.count(name)) continue;
      const auto expected = kDefaultSizes.find(name);
      ASSERT_NE(expected, kDefaultSizes.end()) << name;
      EXPECT_EQ(size, expected->second)
          << name << " opens at " << size.width() << "x" << size.height();
    }
  }

  std::ostringstream report;
  std::set<std::string> told;
  for (const Cut& cut : cuts) {
    std::ostringstream line;
    line << "  " << cut.where << ": \"" << cut.text << "\"";
    if (cut.needed > 0) line << " needs " << cut.needed << " px, has " << cut.room;
    if (told.insert(line.str()).second) report << line.str() << '\n';
  }
  EXPECT_TRUE(told.empty()) << "text cut in " << display(GetParam()).name << ":\n" << report.str();
}

INSTANTIATE_TEST_SUITE_P(Fonts, WindowTextFitTest, ::testing::Values(0, 1, 2),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(display(info.param).name);
                         });

}  // namespace
}  // namespace novrel::ui::test
