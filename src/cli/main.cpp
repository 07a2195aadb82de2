#include <cstdio>

int main()
{
    std::puts("vexmoor-cli: not written yet");
    return 2;
}
