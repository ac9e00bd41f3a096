"""A small tour of kelvra."""
import kelvra

print("kelvra module loaded:", kelvra.__name__)
