// quorvex-render-relay: stands in for quorvex-render when the Windows host check runs under Wine.
//
// The host check starts the renderer as a child process and compares the hosted plug-in with its
// output. A Windows program under Wine cannot start a Linux program and wait for it, so the host
// is given this relay instead: it writes its arguments (Windows paths turned into the Linux paths
// they stand for) into a request file in the spool folder named by QUORVEX_RENDER_SPOOL, and waits
// for wine_host_test.sh, which runs the Linux quorvex-render on each request, to leave the exit
// status and the output beside it. The relay passes both on as its own.

#include <windows.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace
{
using UnixFileName = char* (CDECL*) (const WCHAR*);

// Wine's own export: the Linux path behind a Windows path.
std::string toUnixPath (const std::string& windowsPath)
{
    static const auto convert = reinterpret_cast<UnixFileName> (
        reinterpret_cast<void*> (GetProcAddress (GetModuleHandleA ("kernel32.dll"), "wine_get_unix_file_name")));
    if (convert == nullptr)
        return windowsPath;

    std::wstring wide (windowsPath.begin(), windowsPath.end());
    char* unixPath = convert (wide.c_str());
    if (unixPath == nullptr)
        return windowsPath;

    std::string result (unixPath);
    HeapFree (GetProcessHeap(), 0, unixPath);
    return result;
}

bool isWindowsPath (const std::string& s)
{
    return s.size() > 2 && std::isalpha ((unsigned char) s[0]) && s[1] == ':' && (s[2] == '\\' || s[2] == '/');
}
} // namespace

int main (int argc, char** argv)
{
    const char* spool = std::getenv ("QUORVEX_RENDER_SPOOL");
    if (spool == nullptr)
    {
        std::fprintf (stderr, "quorvex-render-relay: QUORVEX_RENDER_SPOOL is not set\n");
        return 2;
    }

    const auto id = std::string (spool) + "\\" + std::to_string (GetCurrentProcessId()) + "-" + std::to_string (GetTickCount64());
    {
        std::ofstream request (id + ".args.tmp", std::ios::binary);
        for (int i = 1; i < argc; ++i)
            request << (isWindowsPath (argv[i]) ? toUnixPath (argv[i]) : std::string (argv[i])) << '\n';
        if (! request)
            return 2;
    }
    if (! MoveFileA ((id + ".args.tmp").c_str(), (id + ".args").c_str()))
        return 2;

    // The render of a few seconds of audio takes seconds; ten minutes only catches a hang.
    for (int waitedMs = 0; GetFileAttributesA ((id + ".status").c_str()) == INVALID_FILE_ATTRIBUTES; waitedMs += 50)
    {
        if (waitedMs > 600000)
        {
            std::fprintf (stderr, "quorvex-render-relay: no answer to %s.args\n", id.c_str());
            return 2;
        }
        Sleep (50);
    }

    std::ifstream output (id + ".output", std::ios::binary);
    std::stringstream text;
    text << output.rdbuf();
    std::fputs (text.str().c_str(), stdout);

    int status = 2;
    std::ifstream (id + ".status") >> status;
    return status;
}
