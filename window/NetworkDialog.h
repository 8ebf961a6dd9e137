#pragma once

#include "service/NetworkLimits.h"

#include <QDialog>

class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QSpinBox;

// File > Network Settings: the address and ports PASV offers, and how many
// sessions the listener takes in all and from one address. OK hands the
// choice over through Chosen; it applies at the next Listen. While the server
// listens everything is shown and nothing changes.
class NetworkDialog : public QDialog {
    Q_OBJECT
public:
    NetworkDialog(const NetworkLimits& limits, bool listening, QWidget* parent);

    // As the controls say now.
    NetworkLimits Choice() const;
    // Why OK is refused; empty when the controls hold usable settings.
    QString Problem() const;

signals:
    void Chosen(const NetworkLimits& limits);

private:
    void ShowProblem();

    bool mListening = false;
    QLineEdit* mPassiveAddress = nullptr;
    QSpinBox* mPortLow = nullptr;
    QSpinBox* mPortHigh = nullptr;
    QSpinBox* mSessions = nullptr;
    QSpinBox* mPerAddress = nullptr;
    // Applies while the window's Inactivity timeout box is checked.
    QSpinBox* mIdle = nullptr;
    QLabel* mProblem = nullptr;
    QDialogButtonBox* mButtons = nullptr;
};
