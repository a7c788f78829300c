// Seeded pseudo-random choices for tests that try many cases: splitmix64,
// small, fast and the same on every machine, so that a seed names the same
// cases everywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kedo2::test {

class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next()
    {
        std::uint64_t z = (state_ += 0x9e3779b97f4a7c15u);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
        return z ^ (z >> 31);
    }
    // 0 to n - 1; 0 when n is 0.
    std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(next() % n); }
    // True p times in 100.
    bool percent(int p) { return below(100) < static_cast<std::size_t>(p); }
    char byte() { return static_cast<char>(below(256)); }
    template <class T>
    const T& pick(const std::vector<T>& items) { return items[below(items.size())]; }

private:
    std::uint64_t state_;
};

}  // namespace kedo2::test
