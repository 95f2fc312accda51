#pragma once

namespace lunavo {

// What a screen reader learns of the panel's items beyond what Qt Quick 6.4 tells it: a
// disabled item reports itself disabled (and takes no focus); a text or picture that Tab does
// not visit is not focusable; an item a list view stopped drawing (a row kept for reuse) is
// invisible; a busy indicator is a progress bar; a checkable button or menu entry reports that it can be checked
// and whether it is; a slider reports the range of its "from" and "to"; a scroll bar says which
// way it scrolls and how far, in percent; and an item without an accessible name is named by
// its "accessibleLabel" property (Qt Quick withholds the name of every password field).
// Installed once, before the panel's QML is loaded; every accessible item of the process gets it.
void installPanelAccessibility();

} // namespace lunavo
