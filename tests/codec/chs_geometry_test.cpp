#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "codec/fat/chs_geometry.h"

namespace {

using rk::ChsTriple;

// The search exactly as defined: every triple in the order (C, H, S); at each triple whose product
// reaches T, stop on an exact product with an acceptable S, else weigh its predecessor triple.
// Returns the pass's geometry, nothing when it found nothing, or a failure (−33). The only liberty
// taken, to keep the test quick: the visit ends once C passes T, since from there on every
// product and every predecessor's product exceeds T, so no later triple can change the outcome.
struct LiteralOutcome {
    bool failed = false;
    std::optional<ChsTriple> triple;
};

LiteralOutcome LiteralPass(std::uint64_t t, bool evenOnly) {
    const auto ok = [&](std::uint64_t s) { return !evenOnly || s % 2 == 0; };
    std::optional<ChsTriple> best;
    std::uint64_t bestShortfall = 0x7FFFFFFF;
    for (std::uint64_t c = 1; c <= 1024 && c <= t + 1; ++c) {
        for (std::uint64_t h = 1; h <= 256; ++h) {
            for (std::uint64_t s = 1; s <= 63; ++s) {
                const std::uint64_t product = c * h * s;
                if (product < t) {
                    continue;
                }
                if (product == t && ok(s)) {
                    return {false,
                            ChsTriple{static_cast<std::uint32_t>(c), static_cast<std::uint32_t>(h),
                                      static_cast<std::uint32_t>(s)}};
                }
                std::uint64_t qc = c, qh = h, qs = s;
                if (s > 1) {
                    qs = s - 1;
                } else if (h > 1) {
                    qh = h - 1;
                    qs = 63;
                } else if (c > 1) {
                    qc = c - 1;
                    qh = 256;
                    qs = 63;
                } else {
                    return {true, std::nullopt};
                }
                const std::uint64_t q = qc * qh * qs;
                if (q <= t && ok(qs) && t - q < bestShortfall) {
                    bestShortfall = t - q;
                    best = ChsTriple{static_cast<std::uint32_t>(qc), static_cast<std::uint32_t>(qh),
                                     static_cast<std::uint32_t>(qs)};
                }
            }
        }
    }
    return {false, best};
}

// Sizes of every kind: tiny drives, primes (no exact triple at all), odd sizes (no exact triple
// with an even S), powers of two, products just past a cylinder, and sizes up to the largest the
// search handles.
std::vector<std::uint32_t> EquivalenceSizes() {
    std::vector<std::uint32_t> sizes;
    for (std::uint32_t t = 2; t <= 130; ++t) {
        sizes.push_back(t);
    }
    for (const std::uint32_t t :
         {251u,     509u,     1021u,    1024u,     1031u,     4096u,    4208u,
          9973u,    16127u,   16128u,   16129u,    30000u,    65521u,   65536u,
          250000u,  262139u,  524288u,  999983u,   1000000u,  1048573u, 2096864u,
          4194301u, 4194304u, 7864320u, 16515071u, 16450560u, 16450561u}) {
        sizes.push_back(t);
    }
    return sizes;
}

TEST(ChsGeometryTest, FastSearchFindsTheDefinedTripleInBothPasses) {
    for (const std::uint32_t t : EquivalenceSizes()) {
        for (const bool evenOnly : {true, false}) {
            const LiteralOutcome literal = LiteralPass(t, evenOnly);
            ASSERT_FALSE(literal.failed) << t;
            EXPECT_EQ(rk::SearchChsPass(t, evenOnly), literal.triple)
                << "T = " << t << (evenOnly ? ", even pass" : ", any pass");
        }
    }
}

TEST(ChsGeometryTest, DefinedExamples) {
    struct Case {
        std::uint64_t t;
        std::uint16_t c, h;
        std::uint8_t s;
        std::uint64_t usable;
    };
    for (const Case& k :
         {Case{1000000, 80, 250, 50, 1000000}, Case{9973, 277, 1, 36, 9972}, Case{3, 1, 1, 2, 2},
          Case{7, 1, 1, 6, 6}, Case{63, 1, 1, 62, 62}, Case{64, 1, 2, 32, 64},
          Case{30000, 2, 250, 60, 30000}, Case{7864320, 512, 256, 60, 7864320}}) {
        ChsGeometry g;
        ASSERT_EQ(rk::ComputeChsGeometry(k.t, &g), RKERR_SUCCESS) << k.t;
        EXPECT_EQ(g.cylinders, k.c) << k.t;
        EXPECT_EQ(g.heads, k.h) << k.t;
        EXPECT_EQ(g.sectorsPerTrack, k.s) << k.t;
        EXPECT_EQ(g.usableSectors, k.usable) << k.t;
        EXPECT_EQ(g.totalSectors, k.t);
    }
}

TEST(ChsGeometryTest, NoGeometryForZeroOrOneSector) {
    ChsGeometry g;
    EXPECT_EQ(rk::ComputeChsGeometry(0, &g), RKERR_INVALID_GEOMETRY);
    EXPECT_EQ(rk::ComputeChsGeometry(1, &g), RKERR_INVALID_GEOMETRY);
    EXPECT_TRUE(LiteralPass(1, true).failed);  // the defined search fails there too
}

TEST(ChsGeometryTest, LargeDrivesGetTheConventionalTranslation) {
    struct Case {
        std::uint64_t t;
        std::uint16_t c;
    };
    // 16,515,072 sectors and more; 8, 32 and 128 GiB; one beyond 32-bit sector numbers.
    for (const Case& k : {Case{16515072, 1024}, Case{16777216, 1024}, Case{67108864, 1024},
                          Case{268435456, 1024}, Case{0x100000000ull, 1024}}) {
        ChsGeometry g;
        ASSERT_EQ(rk::ComputeChsGeometry(k.t, &g), RKERR_SUCCESS);
        EXPECT_EQ(g.heads, 255);
        EXPECT_EQ(g.sectorsPerTrack, 63);
        EXPECT_EQ(g.cylinders, k.c);
        EXPECT_EQ(g.usableSectors, k.t);
    }
}

}  // namespace
