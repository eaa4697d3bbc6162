"""Plays a preset sound through pygame's mixer, rendered in-process at the mixer's own rate.

usage: python pygame_play.py [FAMILY [SEED]]      e.g. python pygame_play.py laser 7
"""

import sys

import pygame

import chirpel


def main() -> int:
    family = sys.argv[1] if len(sys.argv) > 1 else "coin"
    seed = int(sys.argv[2]) if len(sys.argv) > 2 else 1
    pygame.mixer.init(frequency=44100, size=-16, channels=1)
    rate, size, channels = pygame.mixer.get_init()
    samples = chirpel.preset(family, seed).render(rate=rate, dtype="int16")
    if channels > 1:  # the mixer may give another layout than asked for: one column per channel
        samples = samples.repeat(channels) if hasattr(samples, "repeat") else \
            type(samples)("h", [value for value in samples for _ in range(channels)])
    sound = pygame.mixer.Sound(buffer=samples.tobytes())
    if size != -16 or sound.get_raw() != samples.tobytes():
        print(f"the mixer did not take the samples as rendered ({size}, {channels})",
              file=sys.stderr)
        return 1
    channel = sound.play()
    while channel.get_busy():
        pygame.time.wait(10)
    print(f"played {family} {seed}: {len(samples) // channels} samples, "
          f"{sound.get_length():.3f} s at {rate} Hz")
    pygame.mixer.quit()
    return 0


if __name__ == "__main__":
    sys.exit(main())
