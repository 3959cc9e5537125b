// A program that knows zeroset only through its installed header and package.
#include <zeroset/zeroset.hpp>

#include <cstdint>
#include <cstdio>
#include <vector>

int main()
{
    const std::vector<std::int64_t> values{-3, -2, 5, 122737, -37364, 287373};
    const zeroset::result r = zeroset::find(values, 0);
    if (r.outcome != zeroset::status::found || !r.subsets[0].mask) {
        std::puts("no answer");
        return 1;
    }
    std::printf("mask %llu\n", static_cast<unsigned long long>(*r.subsets[0].mask));
    return 0;
}
