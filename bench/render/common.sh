# Shared by the render scripts: the bench-only tools and the test vocal. Source it, don't run it.

# Installs whatever of the named tools is missing, here rather than for every build.
need_tools() {
    local missing=()
    for p in "$@"; do
        command -v "$p" >/dev/null || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo_cmd=""
    [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
    export DEBIAN_FRONTEND=noninteractive
    $sudo_cmd apt-get update -q
    $sudo_cmd apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# make_speech DIR RATE CHANNELS SECONDS OUT: a test vocal, spoken phrases at levels 18 dB apart
# with pauses, repeated to exactly SECONDS, 24-bit. The phrases are spoken once per DIR.
make_speech() {
    local dir="$1" rate="$2" channels="$3" seconds="$4" out="$5"
    local phrases=(
        "The quick brown fox jumps over the lazy dog near the riverbank."
        "She sells sea shells by the sea shore, and the shells she sells are surely sea shells."
        "A gain rider keeps the voice steady from the first word to the last."
        "Please call Stella and ask her to bring these things with her from the store."
        "Every phrase arrives at a different level, quiet, loud, then somewhere in between."
        "Six spoons of fresh snow peas, five thick slabs of blue cheese, and maybe a snack."
    )
    local gains=(-13 -1 -19 -7 -4 -16)
    local parts=()
    for i in "${!phrases[@]}"; do
        [ -f "$dir/raw$i.wav" ] || espeak-ng -s 150 -w "$dir/raw$i.wav" "${phrases[$i]}"
        sox "$dir/raw$i.wav" -r "$rate" -c "$channels" -b 24 "$dir/part$i-$rate-$channels.wav" gain -n "${gains[$i]}" pad 0 0.6
        parts+=("$dir/part$i-$rate-$channels.wav")
    done
    sox "${parts[@]}" "$dir/once-$rate-$channels.wav"
    local repeats=$(( seconds / 10 + 1 ))
    sox "$dir/once-$rate-$channels.wav" "$out" repeat "$repeats" trim 0 "$seconds"
}

# The twelve factory presets, by name.
factory_presets=("Gentle" "Standard" "Warm Lead" "Lift Quiet Phrases" "Tame Loud Phrases" "Pop Lead" "Ballad"
                 "Rap & Spoken" "Podcast & Voice-over" "Backing Vocals" "Upfront" "Live Vocal")
