/*
 * Creates a uniquely named folder under the system temporary directory for one test, offers static
 * helpers that write and read whole files as raw bytes plus a listing of the folder's names, and
 * deletes the folder with everything in it when the object is destroyed.
 */
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

// A fresh folder under the system's temporary folder, removed with its content.
class TempFolder {
public:
    TempFolder() {
        // mkdtemp overwrites the trailing six X characters in place, so it needs a writable
        // buffer, which pattern.data() gives.
        std::string pattern = (std::filesystem::temp_directory_path() / "morvane-test-XXXXXX").string();
        // If mkdtemp fails, m_path stays empty, so Path() returns an empty string and the
        // destructor removes nothing.
        if (mkdtemp(pattern.data()) != nullptr)
            m_path = pattern;
    }
    ~TempFolder() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ignored);
    }
    // Copying is deleted so that two objects never remove the same folder.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& Path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

    static void WriteBytes(const std::string& path, const std::string& bytes) {
        // A failed open is not reported; the temporary stream is flushed and closed when the
        // statement ends.
        std::ofstream(path, std::ios::binary) << bytes;
    }
    static std::string ReadBytes(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Names in the folder, each followed by ";".
    std::string Listing() const {
        std::string names;
        // The order of the names follows directory iteration, which the filesystem library does
        // not fix.
        for (const auto& e : std::filesystem::directory_iterator(m_path))
            names += e.path().filename().string() + ";";
        return names;
    }

private:
    std::string m_path;
};
