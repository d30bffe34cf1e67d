"""Vesk Trundle: the Control Surface that tells the Vesk Trundle phone remote
that Ableton Live is running and what its transport does, and lets the phone
start and stop it, set its tempo and switch its metronome."""

from .surface import VeskTrundle


def create_instance(c_instance):
    return VeskTrundle(c_instance)
