# What a .bsfset imports as: each output of the set's build by its name (an entry's name, or the
# name its build gives a variation), sorted by name.
tool
extends Resource

export var sounds := {}
