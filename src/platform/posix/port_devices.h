// The addresses of the port numbers set with ZET_SetPortDevice; the look-up
// is platform::port_address.
#pragma once
