#pragma once
// Interleaved rounds: contenders measured in turn (A, B, A, B …) in the same run, each figure
// reported as min–median–max over the rounds. On a shared machine one sample per contender says
// little; a ratio taken round by round, from runs that were side by side in time, says more.
// Header-only.

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

struct TSpread {
    double Min = 0, Median = 0, Max = 0;
};

inline TSpread SpreadOf(std::vector<double> values) {
    if (values.empty()) return {};
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return {values.front(), median, values.back()};
}

// "0.91–1.02–1.10" with the given number of decimals.
inline std::string SpreadText(const TSpread& s, int decimals = 2) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%.*f–%.*f–%.*f", decimals, s.Min, decimals, s.Median, decimals, s.Max);
    return buf;
}

// One contender: a name and a run that returns its wall seconds.
struct TContender {
    std::string Name;
    std::function<double()> Run;
};

// Seconds of every contender in every round; contender i's times are Times[i].
struct TRounds {
    std::vector<std::string> Names;
    std::vector<std::vector<double>> Times;

    // Rate (units per second) of contender i: min–median–max.
    TSpread Rate(size_t i, double units) const {
        std::vector<double> rates;
        for (double t : Times[i]) rates.push_back(units / t);
        return SpreadOf(rates);
    }
    // Speed of contender a relative to contender b (b's time / a's time), round by round.
    TSpread Ratio(size_t a, size_t b) const {
        std::vector<double> ratios;
        for (size_t r = 0; r < Times[a].size(); ++r) ratios.push_back(Times[b][r] / Times[a][r]);
        return SpreadOf(ratios);
    }
};

// Runs the contenders in turn, rounds times; the order within a round is kept, so every
// contender runs next to the others in every round.
inline TRounds RunRounds(const std::vector<TContender>& contenders, int rounds) {
    TRounds result;
    for (const auto& c : contenders) result.Names.push_back(c.Name);
    result.Times.resize(contenders.size());
    for (int r = 0; r < rounds; ++r)
        for (size_t i = 0; i < contenders.size(); ++i) result.Times[i].push_back(contenders[i].Run());
    return result;
}

// Prints every contender's rate and, against the reference contender, its ratio.
inline void PrintRounds(const TRounds& rounds, double units, const char* unit, size_t reference) {
    std::printf("%zu interleaved rounds; figures min–median–max\n", rounds.Times.empty() ? size_t{0} : rounds.Times[0].size());
    for (size_t i = 0; i < rounds.Names.size(); ++i) {
        std::printf("  %-28s %s %s", rounds.Names[i].c_str(), SpreadText(rounds.Rate(i, units), 0).c_str(), unit);
        if (i != reference)
            std::printf("   × %s: %s", rounds.Names[reference].c_str(), SpreadText(rounds.Ratio(i, reference)).c_str());
        std::printf("\n");
    }
}
