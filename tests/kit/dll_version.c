/* Reads the version resource of a DLL the way Windows' file properties do
 * (GetFileVersionInfo, VerQueryValue) and compares it with what the build
 * says it is.
 *
 * usage: dll_version <dll> <version a.b.c.d> <description> <original file name> */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int failures = 0;

/* A null `actual` counts as a mismatch and never reaches strcmp. The function returns either way,
   so one run reports every field. */
static void expect(const char *field, const char *actual, const char *expected)
{
    int ok = actual && strcmp(actual, expected) == 0;
    printf("%s %-16s \"%s\"\n", ok ? "ok  " : "FAIL", field, actual ? actual : "(missing)");
    if (!ok) {
        printf("     expected         \"%s\"\n", expected);
        failures++;
    }
}

/* A value of the string table of the resource's first translation. */
static const char *string_value(void *info, const char *name)
{
    /* One translation entry, two 16-bit words. The pointer is set into the resource block, and
       only the first entry is read. */
    struct {
        WORD language;
        WORD codePage;
    } * translation;
    UINT size = 0;
    char path[128];
    char *value = NULL;

    if (!VerQueryValueA(info, "\\VarFileInfo\\Translation", (void **)&translation, &size) || size < sizeof *translation)
        return NULL;
    /* The table's name is both words as four hex digits each: language 0x0409 and code page 0x04B0
       give \StringFileInfo\040904b0\FileVersion. */
    snprintf(path, sizeof path, "\\StringFileInfo\\%04x%04x\\%s", translation->language, translation->codePage, name);
    if (!VerQueryValueA(info, path, (void **)&value, &size) || size == 0)
        return NULL;
    /* Points into `info`, so it is valid only until main frees that block. */
    return value;
}

int main(int argc, char **argv)
{
    DWORD handle = 0, size;
    void *info;
    VS_FIXEDFILEINFO *fixed = NULL;
    UINT fixedSize = 0;
    char text[64];

    if (argc != 5) {
        fprintf(stderr, "usage: dll_version <dll> <version> <description> <original file name>\n");
        return 2;
    }
    size = GetFileVersionInfoSizeA(argv[1], &handle);
    /* Size 0 means there is no version resource; `info` then stays null and the read below is
       skipped. */
    info = size ? malloc(size) : NULL;
    if (!info || !GetFileVersionInfoA(argv[1], 0, size, info)) {
        printf("FAIL no version resource in %s (error %lu)\n", argv[1], (unsigned long)GetLastError());
        return 1;
    }

    /* The root block is the fixed binary part; its size is checked before any field is read. */
    if (VerQueryValueA(info, "\\", (void **)&fixed, &fixedSize) && fixedSize >= sizeof *fixed) {
        /* Each 32-bit half packs two numbers, high word first: 0x00010002 and 0x00030004 give
           1.2.3.4. */
        snprintf(text, sizeof text, "%lu.%lu.%lu.%lu", (unsigned long)HIWORD(fixed->dwFileVersionMS),
                 (unsigned long)LOWORD(fixed->dwFileVersionMS), (unsigned long)HIWORD(fixed->dwFileVersionLS),
                 (unsigned long)LOWORD(fixed->dwFileVersionLS));
        expect("file version", text, argv[2]);
        snprintf(text, sizeof text, "%lu.%lu.%lu.%lu", (unsigned long)HIWORD(fixed->dwProductVersionMS),
                 (unsigned long)LOWORD(fixed->dwProductVersionMS), (unsigned long)HIWORD(fixed->dwProductVersionLS),
                 (unsigned long)LOWORD(fixed->dwProductVersionLS));
        expect("product version", text, argv[2]);
        expect("file type", fixed->dwFileType == VFT_DLL ? "DLL" : "other", "DLL");
    } else {
        /* Null never matches, so this records one failure and the strings are still checked. */
        expect("fixed file info", NULL, "present");
    }
    /* Compared as text, so 1.2.3 doesn't match 1.2.3.0. */
    expect("FileVersion", string_value(info, "FileVersion"), argv[2]);
    expect("ProductVersion", string_value(info, "ProductVersion"), argv[2]);
    expect("FileDescription", string_value(info, "FileDescription"), argv[3]);
    expect("OriginalFilename", string_value(info, "OriginalFilename"), argv[4]);

    free(info);
    printf("%d failure(s)\n", failures);
    /* 1 stands for a mismatch or an unreadable resource, 2 for wrong usage. */
    return failures ? 1 : 0;
}
