// The message boxes on Windows: the system's box when there are no details, otherwise the
// details box of template 105, laid out by the presenter's arithmetic (ui/presenter/message_box.h)
// in the box's own font. Captions and buttons come from the catalogue in the user's language.
#pragma once

#include <string_view>

#include "ui/presenter/message_box.h"

struct HWND__;
class CRkResource;

// Runs the box modally on the calling thread over `owner` (may be null) and returns the answer:
// 1 OK (and Esc in the details box), 6 Yes, 7 No.
int RkWin32ShowMessage(RkMessageKind kind, std::string_view text, std::string_view details,
                       CRkResource* resource, HWND__* owner);
