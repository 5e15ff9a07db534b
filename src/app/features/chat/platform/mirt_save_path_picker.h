#pragma once

#include "foundation/state/providers.h"

#include <QCoro/QCoroTask>
#include <QtCore/QString>

#include <functional>
#include <optional>

// Where the user wants a file saved: the chosen path for a suggested name, or none when
// cancelled. Saving lives in the data layer, which opens no dialog: start-up fills this with the
// platform's save dialog (mirtSaveDialogOverride in chat views). Unfilled, it answers none, as a
// cancelled dialog would, so nothing is written.
using MirtPickSavePath = std::function<QCoro::Task<std::optional<QString>>(QString suggested)>;
extern const Provider<MirtPickSavePath> mirtSavePathPickerProvider;
