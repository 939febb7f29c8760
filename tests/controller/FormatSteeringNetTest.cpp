// The controller steering the card as it connects: the renderer's sink list
// and the user's settings for it reach the card's choice, once per change.
#include <gtest/gtest.h>

#include <QSettings>
#include <QString>

#include <vector>

#include "tests/controller/ControllerNetFixture.h"
#include "tests/support/StdoutCapture.h"
#include "tests/support/TestNamespace.h"

namespace controllertest {
namespace {

class RecordingCard : public SourceFormatControl {
public:
    void deliverAsChosen(Choice choose) override { choices.push_back(std::move(choose)); }
    std::vector<Choice> choices;
};

using FormatSteeringTest = ControllerNetTest;

TEST_F(FormatSteeringTest, EachConnectionGivesTheCardTheRenderersBestFormat) {
    REQUIRE_TEST_NAMESPACE();
    const QString group = QStringLiteral("Renderers/") + QLatin1String(kSinkRendererUuid);
    {
        QSettings settings(QStringLiteral("Halvern"), QStringLiteral("Veltrane"));
        settings.setValue(group + QStringLiteral("/MaxRate"), 48000);
        settings.setValue(group + QStringLiteral("/MaxBits"), 16);
    }
    RecordingCard card;
    controller_->setSourceFormatControl(&card);
    ASSERT_TRUE(controller_->selectOwnMediaServer());
    const PcmFormat hiRes{96000, 24, 2};

    StdoutCapture output;
    ASSERT_TRUE(controller_->selectRenderer(kSinkRendererUuid));
    EXPECT_TRUE(controller_->loadLiveStream());
    EXPECT_TRUE(controller_->loadLiveStream());  // nothing changed: no new choice
    ASSERT_EQ(card.choices.size(), 1u);
    EXPECT_EQ(card.choices[0](hiRes), (PcmFormat{48000, 16, 2}));
    EXPECT_EQ(card.choices[0]({44100, 16, 2}), (PcmFormat{44100, 16, 2}));

    // One that told no sink list, with no rule or setting: as played.
    ASSERT_TRUE(controller_->selectRenderer(kDeafRendererUuid));
    EXPECT_TRUE(controller_->loadLiveStream());
    ASSERT_EQ(card.choices.size(), 2u);
    EXPECT_EQ(card.choices[1](hiRes), hiRes);
    const std::string printed = output.finish();
    EXPECT_NE(printed.find("The card follows Fake Renderer: by its sink protocol infos, no renderer rule; 48000 Hz, "
                           "16 bits, any resource\n"),
              std::string::npos)
        << printed;
    EXPECT_NE(printed.find("The card follows Fake Deaf Renderer: sink protocol infos not known yet"), std::string::npos)
        << printed;
    QSettings(QStringLiteral("Halvern"), QStringLiteral("Veltrane")).remove(group);
}

}  // namespace
}  // namespace controllertest
