// libFuzzer entry: a settings file is outside input (hand-edited, damaged,
// written by another program). Whatever it holds is read without a crash,
// and what is read is written so that it reads back the same.
#include "ini_file.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

// A damaged list in a typed value may claim more memory than there is; that
// allocation fails instead of ending the process.
extern "C" const char *__asan_default_options()
{
    return "allocator_may_return_null=1";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    IniEntries read;
    parseIni(QByteArray(reinterpret_cast<const char *>(data), int(size)), &read);
    const QByteArray written = formatIni(read);
    IniEntries again;
    const bool parsed = parseIni(written, &again);
    QStringList keys = read.keys();
    QStringList keysAgain = again.keys();
    keys.sort();
    keysAgain.sort();
    if (!parsed || keysAgain != keys || formatIni(again) != written)
        std::abort();
    return 0;
}
