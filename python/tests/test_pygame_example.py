"""The example under examples/ plays a rendered sound through pygame.mixer, on SDL's dummy
driver so that no sound device is needed."""

import os
import subprocess
import sys
from pathlib import Path

EXAMPLE = Path(__file__).resolve().parent.parent / "examples" / "pygame_play.py"


def test_pygame_example_plays_the_rendered_sound():
    env = dict(os.environ, SDL_AUDIODRIVER="dummy", PYGAME_HIDE_SUPPORT_PROMPT="1")
    result = subprocess.run([sys.executable, str(EXAMPLE), "coin", "3"], env=env,
                            capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    # The example checks that the mixer holds the rendered samples; it says what it played.
    assert result.stdout.startswith("played coin 3:"), result.stdout
