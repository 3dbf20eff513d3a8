"""The generated differential check of the trust decision; run by
tools/trust-diff.py (`make trust-diff`)."""
