// The program is not written yet.
#include <cstdio>

int main() {
    std::fprintf(stderr, "Tervan: the program is not built yet; only its libraries and tests exist.\n");
    return 1;
}
