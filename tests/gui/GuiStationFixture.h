// The main window over the simulated console, in a data folder of its own with the label
// texts the program ships: what the window's tests and the dialogs that need a running
// station start from.
#pragma once

#include "VirtualTime.h"
#include "frmMain.h"
#include "uCommVpSim.h"
#include "uDataFolder.h"
#include "uSettings.h"
#include "uValueServer.h"
#include "uVpSimConsole.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

class GuiStationFixture : public VirtualTimeTest {
protected:
    // folder: the data folder's name under the temporary folder, made unique per process.
    explicit GuiStationFixture(const std::string& folder) {
        namespace fs = std::filesystem;
        dir = fs::temp_directory_path() / (folder + "-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        ::setenv("BREVIO_KEY_FILE", (dir / "key" / "credential.key").c_str(), 1);
        TDataFolder::SetDataFolder(dir.string());
        // The label texts, found in the data folder as a copy beside the settings.
        fs::copy_file(fs::path(BREVIO_FIXTURES) / ".." / ".." / "data" / "English.ini", dir / "English.ini");
        TValueServer::Instance().ResetForTests();
        // An empty console archive: the statistics hold only what the test sends.
        console.Archive().Clear();
        TCommVpSim::InstallFactory(console);
    }
    ~GuiStationFixture() override {
        form.reset();
        TCommFactory::Set(nullptr);
        TSettings::ResetForTests();
        TDataFolder::ResetForTests();
        TValueServer::Instance().ResetForTests();
        std::filesystem::remove_all(dir);
    }

    // The window, opened on a settings file of these lines.
    void OpenWindow(const std::string& settings) {
        std::ofstream(dir / "Tolvane.ini") << settings;
        TSettings::ResetForTests();
        form = std::make_unique<TFormMain>();
    }

    std::filesystem::path dir;
    TVpSimConsole console;
    std::unique_ptr<TFormMain> form;
};
