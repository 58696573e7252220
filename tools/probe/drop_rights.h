#pragma once

// Gives up every right the process holds: the caller's own user and group ids again when
// it was installed set-user-id, the bounding set where the process may shrink it (root),
// the ambient set, and the effective, permitted and inheritable capabilities. True when
// no capability is left.
bool DropEveryRight();
