"""The shape of a case: plain data every part of the check reads (the
generator draws it, the DER writer writes it, the rules judge by it). Each
certificate is {"role", "subject", and what it carries: "nc", "pol", "san"}; a
subject is a list of RDNs, each {"attrs": [[oid, value], ...]}."""

ANY_POLICY = "2.5.29.32.0"
P = {"P1": "1.3.6.1.4.1.55555.3.1", "P2": "1.3.6.1.4.1.55555.3.2",
     "P3": "1.3.6.1.4.1.55555.3.3", "any": ANY_POLICY}
ROLES = ("root", "ca1", "ca2", "ca3", "leaf", "tsa")
ORGANIZATION = "2.5.4.10"
ORGANIZATIONAL_UNIT = "2.5.4.11"
COMMON_NAME = "2.5.4.3"
EMAIL_ADDRESS = "1.2.840.113549.1.9.1"  # the subject's E=


def dir_name(org, unit=None, cn=None, email=None, org_text=None):
    attrs = [[ORGANIZATION, org_text or org]]
    if unit:
        attrs.append([ORGANIZATIONAL_UNIT, unit])
    if cn:
        attrs.append([COMMON_NAME, cn])
    if email:
        attrs.append([EMAIL_ADDRESS, email])
    return [{"attrs": [a]} for a in attrs]


def shared_root(seed):
    """The root of every case whose root carries nothing of its own: the same
    certificate, byte for byte (RSA signatures are deterministic), planted
    once for the whole run; a store of fewer roots keeps each check fast."""
    return {"role": "root", "subject": dir_name("Vostrel Trust Diff", None, "Root %s" % seed),
            "shared": True}

