// Linked into every test program: before any test runs, HOME and
// XDG_CONFIG_HOME point into a fresh temporary folder, so nothing a test does
// (the per-user settings file above all) reaches the user's own files. The
// folder is removed when the program exits normally. Programs the tests start
// inherit the same environment.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <stdlib.h> // mkdtemp, setenv

namespace
{
class TemporaryHome
{
public:
    TemporaryHome()
    {
        std::error_code error;
        auto base = std::filesystem::temp_directory_path (error);
        if (error)
            base = "/tmp";

        std::string pattern = (base / "sumira-test-home-XXXXXX").string();
        if (mkdtemp (pattern.data()) == nullptr)
        {
            // Running on the user's real settings is worse than not running.
            std::perror ("test environment: cannot create a temporary home folder");
            std::exit (EXIT_FAILURE);
        }

        folder = pattern;
        const auto configHome = folder / ".config";
        std::filesystem::create_directories (configHome, error);
        setenv ("HOME", folder.c_str(), 1);
        setenv ("XDG_CONFIG_HOME", configHome.c_str(), 1);
    }

    ~TemporaryHome()
    {
        std::error_code ignored;
        std::filesystem::remove_all (folder, ignored);
    }

    TemporaryHome (const TemporaryHome&) = delete;
    TemporaryHome& operator= (const TemporaryHome&) = delete;

private:
    std::filesystem::path folder;
};

const TemporaryHome temporaryHome;
} // namespace
