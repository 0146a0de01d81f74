// A test instrument carried by the log library stand-in, not a part of the
// library it stands for: the launcher's window thread calls into this library
// first, so from here a hook on that thread sees its prompt boxes from inside.
//
// Every move, show or hide of a box's OK or Cancel button, as the button's own
// window procedure was told of it, goes to box-buttons.jsonl, in the box's
// client coordinates. From outside, the button can only be seen where the box
// finally puts it: Wine lays a message box out once more after its
// activation, where Windows does not.
#pragma once

namespace box_watch {

// Hooks the calling thread, once, when the world asks for it (watchBoxButtons).
void WatchThisThread();
// Removes the hook before its code goes with the library.
void Stop();

}  // namespace box_watch
