// Device picker: choose the device to make active (choice 1), or the one
// to swap the active device with (choice S), from the driver's sorted and
// numbered list.
#pragma once

// Choices "1" and "S": pick the device to make active, or to swap the active
// one with. Return 0 to go on with the menu, or -1 when the driver's list
// cannot be had: the program then ends with status 255.
[[nodiscard]] int select_device();
[[nodiscard]] int swap_device();
