// korvadesk-probe: the one program that holds the raw-socket right. Not built out yet:
// every call is refused with the usage exit code.
#include <cstdio>

int main(int argc, char** argv) {
    char line[128];
    std::snprintf(line, sizeof line, "%s: not built out yet\n",
                  argc > 0 ? argv[0] : "korvadesk-probe");
    std::fputs(line, stderr);
    return 64;
}
