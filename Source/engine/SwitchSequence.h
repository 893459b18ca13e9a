#pragma once

namespace quorvex
{
/** A change of model or of the oversampling mode runs this many blocks: fade out, swap while
    silent, fade in. The editor starts a sequence by storing it in the processor's countdown. */
constexpr int switchSequenceLength = 15;

/** One block of the model-switch sequence, indexed by the countdown value (15 … 1). The processed
    signal is faded out, swapped while silent, then faded back in. */
struct SwitchStep
{
    enum class Action { none, ramp, clear };
    Action action;
    float startGain, endGain;
};

constexpr int swapStep = 8;

constexpr SwitchStep switchSequence[switchSequenceLength + 1] {
    { SwitchStep::Action::none,  1.0f,  1.0f  },   // 0: idle
    { SwitchStep::Action::ramp,  0.75f, 1.0f  },   // 1
    { SwitchStep::Action::ramp,  0.5f,  0.75f },   // 2
    { SwitchStep::Action::ramp,  0.25f, 0.5f  },   // 3
    { SwitchStep::Action::ramp,  0.0f,  0.25f },   // 4
    { SwitchStep::Action::clear, 0.0f,  0.0f  },   // 5
    { SwitchStep::Action::clear, 0.0f,  0.0f  },   // 6
    { SwitchStep::Action::clear, 0.0f,  0.0f  },   // 7
    { SwitchStep::Action::clear, 0.0f,  0.0f  },   // 8: the swap happens first
    { SwitchStep::Action::ramp,  0.25f, 0.0f  },   // 9
    { SwitchStep::Action::ramp,  0.5f,  0.25f },   // 10
    { SwitchStep::Action::ramp,  0.75f, 0.5f  },   // 11
    { SwitchStep::Action::ramp,  1.0f,  0.75f },   // 12
    { SwitchStep::Action::none,  1.0f,  1.0f  },   // 13
    { SwitchStep::Action::none,  1.0f,  1.0f  },   // 14
    { SwitchStep::Action::none,  1.0f,  1.0f  },   // 15
};
} // namespace quorvex
