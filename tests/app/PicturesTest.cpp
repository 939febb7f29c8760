/*
 * Checks the pictures built into the program through their resource paths: that they load, have
 * the expected sizes and show the colours the window's layout counts on. Small colour predicates
 * are applied to single pixels or, through allPixels, to whole areas. Each test calls loadPictures
 * before it opens an image. The areas follow the widget positions in the form, so moving a widget
 * can mean changing them.
 */
#include "app/Pictures.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QRect>

#include <ostream>

namespace {

struct PictureCase {
    const char *path;
    QSize size;
};

// Makes GoogleTest name a failing picture by its path.
std::ostream &operator<<(std::ostream &out, const PictureCase &picture) { return out << picture.path; }

class Picture : public testing::TestWithParam<PictureCase> {
protected:
    void SetUp() override { loadPictures(); }
};

TEST_P(Picture, IsEmbeddedAtItsSize) {
    const QImage image(GetParam().path);
    // A picture that is missing or cannot be decoded gives a null image.
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), GetParam().size);
}

INSTANTIATE_TEST_SUITE_P(Table, Picture,
                         testing::Values(PictureCase{kIconPicture, {64, 64}},
                                         PictureCase{":/QtServerDemo/background.png", {800, 565}},
                                         PictureCase{":/QtServerDemo/on_off_button.png", {131, 19}},
                                         PictureCase{":/QtServerDemo/connectBtn.png", {131, 19}},
                                         PictureCase{":/QtServerDemo/selectBackGround.png", {290, 333}}));

bool isWhite(const QColor &color) { return color == QColor(Qt::white); }
// Blue must exceed red by more than 60 in an opaque pixel: red 20 and blue 100 pass, since 100 >
// 80, while red 50 fails.
bool isBlue(const QColor &color) { return color.blue() > color.red() + 60 && color.alpha() == 255; }
// Light, nearly colourless and opaque; the low saturation limit keeps pale blues out.
bool isLightGrey(const QColor &color) {
    return color.lightness() > 200 && color.hslSaturation() < 40 && color.alpha() == 255;
}

// True when the predicate holds for the whole area, and also for an empty one; it stops at the
// first pixel that fails. QRect's bottom and right are inclusive, hence <=: QRect(0, 0, 7, 540)
// covers x 0 to 6 and y 0 to 539. The area must lie inside the image.
bool allPixels(const QImage &image, const QRect &area, bool (*test)(const QColor &)) {
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (!test(image.pixelColor(x, y)))
                return false;
    return true;
}

TEST(Pictures, IconIsAWhiteWaveOnDarkBlue) {
    loadPictures();
    const QImage icon(kIconPicture);
    EXPECT_TRUE(isBlue(icon.pixelColor(2, 2)));
    EXPECT_LT(icon.pixelColor(2, 2).lightness(), 100);
    // False from allPixels means that at least one pixel of row 32 is white.
    EXPECT_FALSE(allPixels(icon, QRect(0, 32, 64, 1), [](const QColor &color) { return !isWhite(color); }))
        << "the wave crosses the middle";
}

TEST(Pictures, BackgroundLeavesRoomForTheWidgetsOnIt) {
    loadPictures();
    const QImage page(":/QtServerDemo/background.png");
    // The connect button shows this corner behind its picture, and the
    // seven columns the window is wider than the page repeat the left edge.
    EXPECT_TRUE(allPixels(page, QRect(0, 0, 132, 21), isLightGrey));
    // The window is 807 wide and the page 800, which gives the 7 columns; 540 is the window's
    // height.
    EXPECT_TRUE(allPixels(page, QRect(0, 0, 7, 540), isLightGrey));
    EXPECT_TRUE(isBlue(page.pixelColor(400, 40))) << "title bar";
    // The scroll area starts at 440, 170; one pixel of frame moves its inside to 441, 171 and
    // leaves 259 x 239.
    EXPECT_TRUE(allPixels(page, QRect(441, 171, 259, 239), isWhite)) << "the scroll area's box";
}

TEST(Pictures, ButtonsAreBlueAndTheListBackgroundWhite) {
    loadPictures();
    for (const char *path : {":/QtServerDemo/on_off_button.png", ":/QtServerDemo/connectBtn.png"}) {
        const QImage button(path);
        EXPECT_TRUE(isBlue(button.pixelColor(4, 9))) << path;
        // The outermost corner pixel has to be fully transparent.
        EXPECT_EQ(button.pixelColor(0, 0).alpha(), 0) << path << ": rounded corners";
    }
    const QImage list(":/QtServerDemo/selectBackGround.png");
    EXPECT_TRUE(allPixels(list, list.rect(), isWhite));
}

}  // namespace
