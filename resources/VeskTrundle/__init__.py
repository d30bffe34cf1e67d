"""Vesk Trundle: the Control Surface that tells the Vesk Trundle phone remote
that Ableton Live is running."""

from .surface import VeskTrundle


def create_instance(c_instance):
    return VeskTrundle(c_instance)
