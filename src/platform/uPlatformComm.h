// Binds the Qt serial and TCP transports as the ones the console's port manager
// makes (call once in main(), after the application object exists).
#pragma once

void RegisterPlatformComm();
