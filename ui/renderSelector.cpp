/*
 * Backs one list row with the widgets of its form. A change of the tick, by click or by code, goes
 * through the check box, whose stateChanged signal leads to selectButtonChanged and from there out
 * as rendererEnabled.
 */
#include "ui/renderSelector.h"

#include "ui_renderSelect.h"

#include <QRegularExpression>

namespace {

// A run of breaks becomes a single space, so "TV\r\nRoom" is shown as "TV Room".
QString onOneLine(const QString &text) {
    static const QRegularExpression lineBreaks(QStringLiteral("[\\r\\n\\v\\f\\x{85}\\x{2028}\\x{2029}]+"));
    QString line = text;
    return line.replace(lineBreaks, QStringLiteral(" "));
}

}  // namespace

renderSelector::renderSelector(QWidget *parent)
    : QWidget(parent, Qt::WindowFlags()), ui(std::make_unique<Ui::renderSelect>()) {
    ui->setupUi(this);
    // Taken from the form, so name() agrees with the label before setName is first called.
    name_ = ui->lblRenderName->text();
    connect(ui->chkboxSelected, &QCheckBox::stateChanged, this, &renderSelector::selectButtonChanged);
}

renderSelector::~renderSelector() = default;

QString renderSelector::key() const { return key_; }

void renderSelector::setKey(const QString &key) { key_ = key; }

QString renderSelector::name() const { return name_; }

void renderSelector::setName(const QString &name) {
    name_ = name;
    ui->lblRenderName->setText(onOneLine(name));
}

// Ticking a box that is already ticked changes no state, so nothing is reported again.
void renderSelector::select() { ui->chkboxSelected->setChecked(true); }

void renderSelector::deselect() { ui->chkboxSelected->setChecked(false); }

void renderSelector::connectedON() { ui->rbConnected->show(); }

void renderSelector::connectedOFF() { ui->rbConnected->hide(); }

// Only a tick is reported: clearing the tick of the current row leaves the
// list's current row as it is.
void renderSelector::selectButtonChanged(int /*state*/) {
    if (ui->chkboxSelected->isChecked())
        emit rendererEnabled(this);
}
