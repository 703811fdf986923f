#pragma once

// A link folder of a test's own: XDG_RUNTIME_DIR points at a fresh folder for the test's
// life (child processes inherit it), then is set back and the folder removed.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

class PrivateRuntime
{
public:
    explicit PrivateRuntime(const std::string& name)
    {
        if ( const char* value = std::getenv("XDG_RUNTIME_DIR") )
            m_old = value;
        std::string pattern = "/tmp/tolvane-" + name + "-XXXXXX";
        if ( mkdtemp(pattern.data()) == nullptr )
            return;
        m_path = pattern;
        setenv("XDG_RUNTIME_DIR", m_path.c_str(), 1);
    }
    PrivateRuntime(const PrivateRuntime&) = delete;
    PrivateRuntime& operator=(const PrivateRuntime&) = delete;
    ~PrivateRuntime()
    {
        if ( m_old )
            setenv("XDG_RUNTIME_DIR", m_old->c_str(), 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
        if ( !m_path.empty() )
        {
            std::error_code ignored;
            std::filesystem::remove_all(m_path, ignored);
        }
    }

    /// The folder; empty when it could not be made.
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
    std::optional<std::string> m_old;
};
