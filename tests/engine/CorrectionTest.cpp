// The correction curve: raw and final correction, Amount and Max Shift, vibrato and centering.
#include "NoteStages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace olvanto::test;

// The raw correction is target minus sung, 6000 - 5970 = +30 cents, so a positive value moves the
// pitch up. It must be complete at frame 50, with no ramp at the onset; the gradual edges belong
// to corrFinal alone.
TEST (Correction, ASteadyFlatNoteIsCorrectedFromItsFirstVoicedFrameAndFadesAfter)
{
    auto t = prepared();
    setScale (*t, 0, 0);
    const auto r = runPass (
        *t, 300, [] (int64_t f) { return f >= 50 && f < 200 ? 5970.0f : none; }, -1);
    for (size_t f = 50; f < 200; ++f)
    {
        ASSERT_FLOAT_EQ (r.corrRaw[f], 30.0f) << f;
        ASSERT_NEAR (r.corrFinal[f], 30.0f, 1e-3f) << f;
    }
    EXPECT_GT (r.corrFinal[49], 0.0f); // the unvoiced frame before takes the note's taps, over the whole window
    EXPECT_GT (r.corrFinal[200], 0.0f);
    EXPECT_NEAR (r.corrFinal[214], 0.0f, 1e-4f); // within 15 frames
    // This is an exact comparison: 50 frames past the last sung one, nothing of the note may
    // remain, not even a rounding residue.
    EXPECT_EQ (r.corrFinal[250], 0.0f);
}

struct ShiftCase
{
    const char* name;
    float amount, maxShift, sung;
    // True enters a note with a manual target of 6000 before the pass; false enters none, so the
    // pass has to find the note and its target from the pitch.
    bool manual;
    float expected;
};

class CorrectionShift : public ::testing::TestWithParam<ShiftCase>
{};

// Automatic rows scale the distance to the target by amount, then limit it: 30 * 0.5 = 15, and -40
// with a maximum of 20 gives -20. Manual rows get the full distance, 6000 - 5850 = 150 despite a
// maximum of 100, and -40 even at amount 0.
TEST_P (CorrectionShift, AmountAndMaxShiftScaleAndLimitAutomaticNotesOnly)
{
    const auto c = GetParam();
    auto t = prepared();
    setScale (*t, 0, 0);
    vnk::TunerProbe::set (*t, [&] (auto& s) { s.amount = c.amount; });
    vnk::TunerProbe::set (*t, [&] (auto& s) { s.maxShift = c.maxShift; });
    if (c.manual)
        editMap (*t, [&] (std::vector<TuneNote>& m) {
            TuneNote n;
            n.start = timeOf (*t, 50);
            n.state = TuneNote::manual;
            n.manualTarget = 6000.0f;
            n.sung = c.sung;
            m.push_back (n);
        });
    const auto r = runPass (
        *t, 300, [&] (int64_t f) { return f >= 50 && f < 200 ? c.sung : none; }, offset);
    // Frame 120 lies well inside the sung frames 50 to 199, so neither edge of the note affects
    // the value.
    EXPECT_NEAR (r.corrRaw[120], c.expected, 1e-3f) << c.name;
}

INSTANTIATE_TEST_SUITE_P (
    Table, CorrectionShift,
    ::testing::Values (ShiftCase { "auto, 30 flat, 100 %", 1.0f, 100.0f, 5970.0f, false, 30.0f },
                       ShiftCase { "auto, 30 flat, 50 %", 0.5f, 100.0f, 5970.0f, false, 15.0f },
                       ShiftCase { "auto, 30 flat, 0 %", 0.0f, 100.0f, 5970.0f, false, 0.0f },
                       ShiftCase { "auto, 40 sharp, Max 20", 1.0f, 20.0f, 6040.0f, false, -20.0f },
                       ShiftCase { "manual 6000, sung 5850, Max 100", 1.0f, 100.0f, 5850.0f, true, 150.0f },
                       ShiftCase { "manual 6000, sung 6040, 0 %", 0.0f, 100.0f, 6040.0f, true, -40.0f }));

TEST (Correction, AnAutomaticNote150CentsBelowIsLimitedToMaxShift)
{
    auto t = prepared();
    setScale (*t, 0, 0);
    vnk::TunerProbe::set (*t, [&] (auto& s) { s.maxShift = 100.0f; });
    // An automatic target 150 cents above what is sung: the note is D (6200) by the map's frozen target.
    editMap (*t, [&] (std::vector<TuneNote>& m) {
        TuneNote n;
        n.start = timeOf (*t, 50);
        n.sung = 6050.0f;
        n.frozenTarget = 6200.0f;
        // The hash is read after the scale and maxShift are set, so it belongs to the very
        // settings the pass runs with. Changing a setting below this point would break that match.
        n.frozenHash = t->settingsHash();
        m.push_back (n);
    });
    const auto r = runPass (
        *t, 300, [] (int64_t f) { return f >= 50 && f < 200 ? 6050.0f : none; }, offset);
    EXPECT_FLOAT_EQ (r.target[120], 6200.0f);
    // The limit acts on the correction and leaves the target alone: 6200 - 6050 = 150 is cut to
    // 100, while the target still reads 6200.
    EXPECT_FLOAT_EQ (r.corrRaw[120], 100.0f);
}

namespace
{
// Spread (max - min) of sung + correction over frames [from, to).
float tunedSpread (const Pass& r, const std::function<float (int64_t)>& pitch, size_t from, size_t to, bool final)
{
    // The start values lie far outside any pitch in cents, so the first real value replaces both.
    // The range must hold at least one pitched frame, or the result is a huge negative number.
    float lo = 1e9f, hi = -1e9f;
    for (size_t f = from; f < to; ++f)
    {
        // corrFinal is used by itself, whereas the raw correction needs vib added to give the
        // tuned pitch before the final stage.
        const float v = pitch ((int64_t) f) + (final ? r.corrFinal[f] : r.corrRaw[f] + r.vib[f]);
        // A NaN pitch compares false in both calls and leaves lo and hi as they were, so unpitched
        // frames don't count.
        lo = std::min (lo, v);
        hi = std::max (hi, v);
    }
    return hi - lo;
}
} // namespace

// The Vibrato setting keeps its share of a ±40-cent vibrato, from none to all of it, at 4.5, 5.5 and 7 Hz:
// the note's centre holds next to nothing of the vibrato, so the spread of the tuned pitch is the share
// kept, within 5 % of the sung spread either way.
TEST (Correction, TheVibratoSettingKeepsItsShareOfTheVibrato)
{
    for (double hz : { 4.5, 5.5, 7.0 })
        for (float keep : { 0.0f, 0.5f, 1.0f })
        {
            SCOPED_TRACE (testing::Message() << hz << " Hz, keep " << keep);
            // Frames are 0.005 s apart, so a cycle lasts about 44 frames at 4.5 Hz and 29 at 7 Hz.
            // The 150 frames measured below therefore hold at least three cycles, far from both
            // ends of the note.
            const auto pitch = [hz] (int64_t f) {
                return f >= 20 && f < 420 ? 6020.0f + 40.0f * (float) std::sin (2.0 * pi * hz * 0.005 * (double) f)
                                          : none;
            };
            auto t = prepared();
            setScale (*t, 0, 0);
            vnk::TunerProbe::set (*t, [&] (auto& s) { s.vibratoKeep = keep; });
            const auto r = runPass (*t, 500, pitch, -1);
            // Corrections of zero leave the sung pitch as it is, so this yields its own spread,
            // close to 80 cents. With final false, only corrRaw and vib are read.
            const float sungSpread = tunedSpread (Pass { std::vector<float> (500), {}, {}, std::vector<float> (500) },
                                                  pitch, 150, 300, false);
            const float spread = tunedSpread (r, pitch, 150, 300, true);
            // With half the vibrato kept, the spread must be about 40 cents, give or take 4.
            EXPECT_NEAR (spread, keep * sungSpread, 0.05f * sungSpread);
        }
}

TEST (Correction, NoteVibratoFactorScalesTheFastDeviation)
{
    const auto pitch = [] (int64_t f) {
        return f >= 50 && f < 450 ? 6010.0f + 30.0f * (float) std::sin (2.0 * pi * 5.0 * 0.005 * (double) f) : none;
    };
    for (float factor : { 0.0f, 1.0f, 2.0f })
    {
        SCOPED_TRACE (factor);
        auto t = prepared();
        setScale (*t, 0, 0);
        editMap (*t, [&] (std::vector<TuneNote>& m) {
            TuneNote n;
            n.start = timeOf (*t, 50);
            n.sung = 6010.0f;
            n.vibrato = factor;
            m.push_back (n);
        });
        const auto r = runPass (*t, 550, pitch, offset);
        // The sung spread is 60 cents, so factors 0, 1 and 2 should give roughly 0, 60 and 120.
        // The wide tolerances allow for a centre line that follows a little of the vibrato.
        const float spread = tunedSpread (r, pitch, 200, 350, false);
        if (factor == 0.0f)
            EXPECT_LT (spread, 10.0f);
        else if (factor == 1.0f)
            EXPECT_NEAR (spread, 60.0f, 12.0f);
        else
            EXPECT_NEAR (spread, 120.0f, 24.0f);
    }
}

// The pitch drifts from 5980 to almost 6020. With centering at 0 every frame gets the same shift,
// so the drift survives, where full centering would flatten it.
TEST (Correction, CenteringZeroMovesOnlyTheNotesOffsetAndKeepsTheDrift)
{
    const auto pitch = [] (int64_t f) {
        return f >= 50 && f < 250 ? 5980.0f + 40.0f * (float) (f - 50) / 200.0f : none;
    };
    auto t = prepared();
    setScale (*t, 0, 0);
    editMap (*t, [&] (std::vector<TuneNote>& m) {
        TuneNote n;
        n.start = timeOf (*t, 50);
        n.sung = 6000.0f;
        // This value differs from sung on purpose: 6000 - 6010 gives the expected -10, while an
        // offset taken from sung would give 0.
        n.sungFull = 6010.0f; // measured on an earlier pass
        n.centering = 0.0f;
        m.push_back (n);
    });
    const auto r = runPass (*t, 400, pitch, offset);
    for (size_t f = 50; f < 250; ++f)
        ASSERT_NEAR (r.corrRaw[f], -10.0f, 1e-3f) << f;
}

TEST (Correction, UncorrectedSegmentsHaveNoTargetAndZeroRawCorrection)
{
    auto t = prepared();
    setScale (*t, 0, 0);
    vnk::TunerProbe::set (*t, [&] (auto& s) { s.keepOutside = true; });
    // C + 30, then F# - 30 (6570: 70 from G, 170 from F): kept, then C + 30 again.
    const auto pitch = melody ({ { 20, 100, 6030.0f }, { 120, 100, 6570.0f }, { 220, 100, 6030.0f } });
    const auto r = runPass (*t, 420, pitch, -1);
    // The middle segment covers frames 120 to 219; the check stays 20 frames clear of both its
    // edges.
    for (size_t f = 140; f < 200; ++f)
    {
        EXPECT_TRUE (std::isnan (r.target[f])) << f;
        EXPECT_EQ (r.corrRaw[f], 0.0f) << f;
    }
    EXPECT_NEAR (r.corrRaw[60], -30.0f, 1e-3f);
    EXPECT_LT (r.corrFinal[121], -5.0f); // the neighbour's correction still reaches into its edge
}

TEST (Correction, CurvesAndLiveHistoryFollowTheTimeline)
{
    auto t = prepared();
    setScale (*t, 0, 0);
    const int start = vnk::TunerProbe::liveIndex (*t);
    runPass (
        *t, 300, [] (int64_t f) { return f >= 50 && f < 200 ? 5970.0f : none; }, offset);
    // Half a frame is added so that the curve is read at the middle of the analysis window, not at
    // its start.
    const int64_t point = (timeOf (*t, 100) + t->geometry().frameSize / 2) / t->geometry().curveStep;
    EXPECT_EQ (t->sungCurve()[(size_t) point], 5970);
    EXPECT_NEAR (t->tunedCurve()[(size_t) point], 6000, 1);
    const int64_t silent = (timeOf (*t, 250) + t->geometry().frameSize / 2) / t->geometry().curveStep;
    // In this curve 0 marks a stretch without pitch, unlike the per-frame target, which uses NaN.
    EXPECT_EQ (t->sungCurve()[(size_t) silent], 0);
    EXPECT_EQ (vnk::TunerProbe::liveIndex (*t), (start + 312) % Tuner::liveSize); // frames 0 to 311 were smoothed
    // Adding liveSize before taking 1 away keeps the index from going negative when the ring has
    // just wrapped to 0.
    const int last = (vnk::TunerProbe::liveIndex (*t) + Tuner::liveSize - 1) % Tuner::liveSize; // frame 311: silent
    EXPECT_EQ (vnk::TunerProbe::liveSung (*t, (size_t) last), 0.0f);
    const int mid = (start + 100) % Tuner::liveSize;
    EXPECT_FLOAT_EQ (vnk::TunerProbe::liveSung (*t, (size_t) mid), 5970.0f);
    EXPECT_NEAR (vnk::TunerProbe::liveTuned (*t, (size_t) mid), 6000.0f, 1e-3f);
    EXPECT_FLOAT_EQ (vnk::TunerProbe::liveTarget (*t, (size_t) mid), 6000.0f);
    EXPECT_NEAR (t->correctionNow(), 0.0f, 1e-6f);
}
