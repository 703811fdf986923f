#pragma once

/// Lets the toolkit handle pending events, idle and update-UI for about this long.
void PumpEvents(int milliseconds = 50);
