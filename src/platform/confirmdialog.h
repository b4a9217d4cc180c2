#pragma once

#include "seams.h"

class QMessageBox;

namespace vora {

/// The question asked before unsaved measurements are thrown away: a message box titled "VORA",
/// with "Tak" and "Nie", where Return and Escape both answer "Nie".
class ConfirmDialog final : public ConfirmPrompt {
public:
    bool ask(QWidget *parent, const QString &question) override;
    void retell(const QString &question) override;

private:
    QMessageBox *m_open = nullptr;  ///< the question waiting for its answer
};

} // namespace vora
