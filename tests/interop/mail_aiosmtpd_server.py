#!/usr/bin/python3
"""Runs aiosmtpd on 127.0.0.1 at a free port for the mail tests; prints "PORT <n>".

Each message received is parsed with the email package and written to
OUT/message<N>.txt as lines "key<TAB>base64(value)"; each AUTH attempt is
appended to OUT/auth.txt as "<mechanism> <login> <ok|refused> <tls|plain>".
"""
import argparse
import asyncio
import base64
import email
import email.policy
import email.utils
import logging
import os
import ssl
import warnings

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


class Recorder:
    def __init__(self, out, refused):
        self.out = out
        self.refused = set(refused)
        self.count = 0

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address in self.refused:
            return "550 5.1.1 Recipient refused"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        fields = describe(envelope, session, uses_tls(server, session))
        path = os.path.join(self.out, "message%d.txt" % self.count)
        with open(path + ".tmp", "w", encoding="ascii") as f:
            for key, value in fields:
                if isinstance(value, str):
                    value = value.encode("utf-8", "surrogateescape")
                f.write("%s\t%s\n" % (key, base64.b64encode(value).decode("ascii")))
        os.rename(path + ".tmp", path)
        return "250 Message accepted"


def uses_tls(server, session):
    """STARTTLS sets session.ssl; a listener with TLS from the start only the transport."""
    transport = server.transport
    return session.ssl is not None or (
        transport is not None and transport.get_extra_info("sslcontext") is not None)


def describe(envelope, session, tls):
    raw = envelope.original_content or envelope.content
    msg = email.message_from_bytes(raw, policy=email.policy.default)
    fields = [("raw", raw), ("mail_from", envelope.mail_from)]
    fields += [("rcpt", r) for r in envelope.rcpt_tos]
    fields.append(("tls", "yes" if tls else "no"))
    fields.append(("authenticated", "yes" if session.authenticated else "no"))
    fields.append(("header_order", ",".join(msg.keys())))
    for name in ("Subject", "From", "To", "Date", "Message-ID", "MIME-Version", "X-Mailer"):
        if msg[name] is not None:
            fields.append((name.lower(), str(msg[name])))
    try:
        stamp = email.utils.parsedate_to_datetime(msg["Date"])
        fields.append(("date_parsed", stamp.isoformat()))
    except (TypeError, ValueError):
        pass
    for address in msg.get_all("To", []):
        for _, addr in email.utils.getaddresses([str(address)]):
            fields.append(("to_address", addr))
    fields.append(("content_type", msg.get_content_type()))
    for part in msg.walk():
        if part.is_multipart():
            continue
        fields.append(("part_type", part.get_content_type()))
        fields.append(("part_encoding", part.get("Content-Transfer-Encoding", "")))
        fields.append(("part_filename", part.get_filename() or ""))
        fields.append(("part_disposition", part.get_content_disposition() or ""))
        fields.append(("part_bytes", part.get_payload(decode=True) or b""))
        if part.get_content_maintype() == "text":
            fields.append(("part_text", part.get_content()))
        else:
            fields.append(("part_text", ""))
    return fields


def main():
    # AUTH without TLS is what some of the tests are about.
    warnings.filterwarnings("ignore")
    logging.disable(logging.WARNING)
    parser = argparse.ArgumentParser()
    parser.add_argument("--out", required=True)
    parser.add_argument("--user")
    parser.add_argument("--password")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--refuse", action="append", default=[])
    parser.add_argument("--implicit-tls", action="store_true")
    args = parser.parse_args()

    auth_log = os.path.join(args.out, "auth.txt")

    def authenticator(server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword)
              and auth_data.login.decode("utf-8", "replace") == args.user
              and auth_data.password.decode("utf-8", "replace") == args.password)
        login = auth_data.login.decode("utf-8", "replace") if isinstance(auth_data, LoginPassword) else "-"
        with open(auth_log, "a", encoding="utf-8") as f:
            f.write("%s %s %s %s\n" % (mechanism, login, "ok" if ok else "refused",
                                       "tls" if uses_tls(server, session) else "plain"))
        return AuthResult(success=ok, handled=False)

    tls_context = None
    if args.cert:
        tls_context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        tls_context.load_cert_chain(args.cert, args.key)

    handler = Recorder(args.out, args.refuse)
    options = dict(hostname="mail.test", decode_data=False)
    if args.user:
        options.update(authenticator=authenticator, auth_required=True, auth_require_tls=False)
    listen_tls = None
    if tls_context is not None and args.implicit_tls:
        listen_tls = tls_context
    elif tls_context is not None:
        options.update(tls_context=tls_context)

    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    server = loop.run_until_complete(
        loop.create_server(lambda: SMTP(handler, loop=loop, **options), "127.0.0.1", 0,
                           ssl=listen_tls))
    print("PORT %d" % server.sockets[0].getsockname()[1], flush=True)
    loop.run_forever()


if __name__ == "__main__":
    main()
