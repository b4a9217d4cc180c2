#pragma once

#include "seams.h"

namespace vora {

/// The dialog that picks a saved run to open: Qt's own file dialog, as the save dialog is, for
/// an existing file only. It offers the station's files first (results files and tables are
/// ".csv") and every file after them, since a results file may have been saved under any name.
class OpenDialog final : public OpenPathPrompt {
public:
    QString ask(QWidget *parent) override;
};

} // namespace vora
