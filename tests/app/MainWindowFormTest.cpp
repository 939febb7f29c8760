/*
 * Sets up the main window's form on a real dialog and compares the result with the expected flags,
 * sizes, names, pictures and layout. The fixture prepares a window for each test, and a
 * parameterized suite built on it checks the position of the child widgets from a table. Nothing
 * is shown on screen: the tests read properties straight from the widgets. Sizes and pictures here
 * belong together with those in the picture tests, so a change to the form usually concerns both.
 */
#include "app/MainWindowForm.h"

#include "app/Pictures.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QImage>
#include <QPushButton>
#include <QScrollArea>
#include <QSpacerItem>
#include <QVBoxLayout>

#include <ostream>

namespace {

// Gives each test its own dialog with the form already set up on it.
class MainWindowFormTest : public testing::Test {
protected:
    MainWindowFormTest() {
        // Loaded before setupUi, which gives the window and the connect button icons that the
        // tests expect to find filled.
        loadPictures();
        form.setupUi(&window);
    }

    // Declared before the form because the constructor hands it to setupUi; the widgets the form
    // points to are found as its children and go away with it.
    QDialog window{nullptr, kMainWindowFlags};
    Ui::QtServerDemoClass form;
};

TEST_F(MainWindowFormTest, WindowIsAFixedSizeTitledDialogWithoutMaximizeOrHelp) {
    EXPECT_EQ(window.objectName(), "QtServerDemoClass");
    EXPECT_EQ(window.windowType(), Qt::Dialog);
    const Qt::WindowFlags flags = window.windowFlags();
    for (const Qt::WindowType hint : {Qt::CustomizeWindowHint, Qt::WindowTitleHint,
                                      Qt::WindowMinimizeButtonHint, Qt::WindowCloseButtonHint})
        EXPECT_TRUE(flags.testFlag(hint)) << hint;
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowContextHelpButtonHint));
    EXPECT_EQ(window.windowModality(), Qt::NonModal);
    EXPECT_FALSE(window.isModal());
    EXPECT_EQ(window.windowTitle(), "Veltrane");
    EXPECT_EQ(window.styleSheet(), "background-image: url(:/QtServerDemo/background.png);");
    EXPECT_FALSE(window.windowIcon().isNull());

    EXPECT_EQ(window.size(), QSize(807, 540));
    EXPECT_EQ(window.minimumSize(), QSize(807, 540));
    EXPECT_EQ(window.maximumSize(), QSize(807, 540));
    // With equal minimum and maximum sizes Qt clamps the request, so 1000 x 700 leaves the window
    // at 807 x 540.
    window.resize(1000, 700);
    EXPECT_EQ(window.size(), QSize(807, 540));
}

// The fixture's window starts without a name and ends up as QtServerDemoClass; a name set before
// setupUi has to survive it. That order needs a window of its own, as the fixture has already run
// setupUi.
TEST(MainWindowForm, KeepsAnObjectNameTheWindowAlreadyHas) {
    QDialog window(nullptr, kMainWindowFlags);
    window.setObjectName("mainWindow");
    Ui::QtServerDemoClass form;
    form.setupUi(&window);
    EXPECT_EQ(window.objectName(), "mainWindow");
}

// One row of the child table: the name to look up, the expected class and parent, the geometry
// relative to that parent, and the widget's own style sheet.
struct ChildCase {
    const char *name;
    const char *className;
    const char *parentName;
    QRect geometry;
    const char *styleSheet;
};

// GoogleTest prints parameters with this operator; without it a failing row would appear as raw
// bytes.
std::ostream &operator<<(std::ostream &out, const ChildCase &child) { return out << child.name; }

// Joins the prepared window with a table row as the test's parameter.
class MainWindowChild : public MainWindowFormTest, public testing::WithParamInterface<ChildCase> {};

TEST_P(MainWindowChild, SitsWhereTheFormPutsIt) {
    const ChildCase &expected = GetParam();
    // The search goes through all levels, so it also finds the contents widget, which sits two
    // levels below the window inside the scroll area's viewport.
    const auto *child = window.findChild<QWidget *>(expected.name);
    // Fatal, since the checks below dereference the pointer.
    ASSERT_NE(child, nullptr);
    EXPECT_STREQ(child->metaObject()->className(), expected.className);
    ASSERT_NE(child->parentWidget(), nullptr);
    EXPECT_EQ(child->parentWidget()->objectName(), expected.parentName);
    EXPECT_EQ(child->geometry(), expected.geometry);
    EXPECT_EQ(child->styleSheet(), expected.styleSheet);
}

// The contents are 2 pixels smaller than the scroll area each way, 261 - 2 = 259 and 241 - 2 =
// 239, which leaves a frame of one pixel on every side.
INSTANTIATE_TEST_SUITE_P(
    Table, MainWindowChild,
    testing::Values(
        ChildCase{"turnOffBtn", "QPushButton", "QtServerDemoClass", QRect(160, 380, 132, 21),
                  "background-image: url(:/QtServerDemo/on_off_button.png);"},
        ChildCase{"connectBtn", "QPushButton", "QtServerDemoClass", QRect(510, 420, 132, 21), ""},
        ChildCase{"scrollArea", "QScrollArea", "QtServerDemoClass", QRect(440, 170, 261, 241),
                  "background-image: url(:/QtServerDemo/selectBackGround.png);"},
        // Placed in the scroll area's viewport when made its widget.
        ChildCase{"scrollAreaWidgetContents", "QWidget", "qt_scrollarea_viewport", QRect(0, 0, 259, 239), ""}));

TEST_F(MainWindowFormTest, ButtonsCarryNoTextAndTakeTheirPicturesFromIconOrStyleSheet) {
    for (QPushButton *button : {form.turnOffBtn, form.connectBtn}) {
        EXPECT_TRUE(button->text().isEmpty());
        EXPECT_EQ(button->iconSize(), QSize(131, 19));
        EXPECT_EQ(button->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
        EXPECT_EQ(button->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    }
    // The two buttons get their pictures differently: this one from its style sheet, so its icon
    // stays null, and the connect button from an icon.
    EXPECT_TRUE(form.turnOffBtn->icon().isNull());
    const QImage connectPicture(":/QtServerDemo/connectBtn.png");
    const QImage shown = form.connectBtn->icon().pixmap(QSize(131, 19)).toImage();
    // QImage compares unequal when formats differ in kind, so both sides are brought to one format
    // and only the pixels count.
    EXPECT_EQ(shown.convertToFormat(QImage::Format_ARGB32), connectPicture.convertToFormat(QImage::Format_ARGB32));
}

TEST_F(MainWindowFormTest, ScrollAreaHoldsTheContentsWithTheFormSpacerFirst) {
    QScrollArea *area = form.scrollArea;
    EXPECT_EQ(area->widget(), form.scrollAreaWidgetContents);
    EXPECT_TRUE(area->widgetResizable());
    EXPECT_EQ(area->minimumSize(), QSize(261, 241));
    EXPECT_EQ(area->maximumSize(), QSize(261, 241));
    EXPECT_EQ(area->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    EXPECT_EQ(area->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);

    QVBoxLayout *layout = form.verticalLayout_3;
    EXPECT_EQ(form.scrollAreaWidgetContents->layout(), layout);
    EXPECT_EQ(layout->objectName(), "verticalLayout_3");
    EXPECT_EQ(layout->spacing(), 0);
    EXPECT_EQ(layout->contentsMargins(), QMargins(0, 0, 0, 0));
    // Fatal, because the next line uses item 0 without a check.
    ASSERT_EQ(layout->count(), 1);
    // spacerItem returns null for an item that holds a widget or a layout, so the assertion below
    // also proves the kind of item.
    QSpacerItem *spacer = layout->itemAt(0)->spacerItem();
    ASSERT_NE(spacer, nullptr);
    EXPECT_EQ(spacer->sizeHint(), QSize(20, 20));
    EXPECT_EQ(spacer->sizePolicy().horizontalPolicy(), QSizePolicy::Minimum);
    // Expanding downwards lets the spacer take the height that other entries leave free.
    EXPECT_EQ(spacer->sizePolicy().verticalPolicy(), QSizePolicy::Expanding);
}

}  // namespace
