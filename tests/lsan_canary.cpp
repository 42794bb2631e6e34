// Leaks on purpose: in the sanitizer build its test passes only when
// LeakSanitizer reports the leak, which shows that leak checking is on.
#include <cstdio>

int main()
{
    volatile char* lost = new char[64];
    lost[0] = 1;
    lost = nullptr;
    std::puts("leaked 64 bytes");
    return 0;
}
