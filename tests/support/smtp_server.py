#!/usr/bin/python3
"""A real SMTP server for end-to-end tests, on a free loopback port.

Prints "PORT <n>" once it listens. Every message it accepts becomes four files in --dir, numbered
in the order of arrival: NNNN.from (the envelope sender), NNNN.opts (the parameters of MAIL FROM,
joined by blanks), NNNN.rcpt (the envelope recipients, one a line) and NNNN.eml (the message bytes as received, after the transparency dots were removed).
With --user and --password it requires a login (LOGIN or PLAIN) with exactly those credentials
and takes the mechanism name in any case (RFC 4954), as real servers do. With --refuse ADDR=REPLY
(repeatable) it answers the message text of every transaction to ADDR with REPLY and keeps nothing.
Without --tls the login goes in plain text. With --tls starttls (and --cert, --key) it offers
STARTTLS, requires it before anything else and takes a login only after it; with --tls implicit
the listener speaks TLS from the first byte.
Each --refuse-rcpt ADDR is a recipient it refuses at RCPT with 550; --answer-delay-ms N holds back
the answer to every message's final "." for that long after the message was stored, as a slow
server does. With --offer-pipelining its EHLO answer offers PIPELINING (it reads commands one line
after another anyway, so commands that come together are answered in order).
"""
import argparse
import asyncio
import logging
import os
import ssl
import sys
import warnings

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


class Recorder:
    def __init__(self, directory, refusals, refuse_rcpt=(), answer_delay=0.0):
        self.directory = directory
        self.refusals = refusals
        self.count = 0
        self.refuse_rcpt = set(refuse_rcpt)
        self.answer_delay = answer_delay

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address in self.refuse_rcpt:
            return "550 5.1.1 No such user"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        for rcpt in envelope.rcpt_tos:
            if rcpt in self.refusals:
                return self.refusals[rcpt]
        self.count += 1
        base = os.path.join(self.directory, "%04d" % self.count)
        # Write the message first and the sender file last: a reader that sees .from sees it all.
        with open(base + ".eml.tmp", "wb") as f:
            f.write(envelope.original_content or b"")
        os.replace(base + ".eml.tmp", base + ".eml")
        with open(base + ".rcpt", "w", encoding="utf-8", errors="surrogateescape") as f:
            f.write("".join(r + "\n" for r in envelope.rcpt_tos))
        with open(base + ".opts", "w", encoding="utf-8", errors="surrogateescape") as f:
            f.write(" ".join(envelope.mail_options))
        with open(base + ".from.tmp", "w", encoding="utf-8", errors="surrogateescape") as f:
            f.write(envelope.mail_from or "")
        os.replace(base + ".from.tmp", base + ".from")
        if self.answer_delay:
            await asyncio.sleep(self.answer_delay)
        return "250 OK"


class LoginRecorder(Recorder):
    # The client says "auth login" in lower case; this server's own table only knows "LOGIN".
    async def auth_login(self, server, args):
        return await server.auth_LOGIN(None, args)


class PipeliningOffer:
    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        # A handler that answers EHLO itself has to note the client's name, as the server would.
        session.host_name = hostname
        return responses[:1] + ["250-PIPELINING"] + responses[1:]


def make_authenticator(user, password):
    def authenticate(server, session, envelope, mechanism, auth_data):
        ok = isinstance(auth_data, LoginPassword) and auth_data.login == user and auth_data.password == password
        # handled=False: a refused login gets its 535 from the server.
        return AuthResult(success=ok, handled=False)
    return authenticate


async def main():
    # The server warns about AUTH without TLS, which is what these tests want.
    warnings.simplefilter("ignore")
    logging.disable(logging.CRITICAL)
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--user")
    parser.add_argument("--password")
    parser.add_argument("--refuse", action="append", default=[])
    parser.add_argument("--tls", choices=["starttls", "implicit"])
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--refuse-rcpt", action="append", default=[])
    parser.add_argument("--answer-delay-ms", type=int, default=0)
    parser.add_argument("--offer-pipelining", action="store_true")
    args = parser.parse_args()
    # Without a user the server takes no login at all, as servers that want none do.
    recorder = Recorder if args.user is None else LoginRecorder
    if args.offer_pipelining:
        recorder = type("PipeliningRecorder", (PipeliningOffer, recorder), {})
    handler = recorder(
        args.dir, dict(r.split("=", 1) for r in args.refuse), args.refuse_rcpt, args.answer_delay_ms / 1000.0)
    kwargs = dict(hostname="fixture.test", auth_require_tls=False)
    if args.user is not None:
        kwargs.update(authenticator=make_authenticator(args.user.encode(), (args.password or "").encode()),
                      auth_required=True)
    context = None
    if args.tls:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(args.cert, args.key)
    if args.tls == "starttls":
        # Nothing but EHLO, STARTTLS and QUIT before TLS, and a login only after it.
        kwargs.update(tls_context=context, require_starttls=True, auth_require_tls=True)
    loop = asyncio.get_running_loop()
    server = await loop.create_server(lambda: SMTP(handler, **kwargs), host="127.0.0.1", port=0,
                                      ssl=context if args.tls == "implicit" else None)
    print("PORT %d" % server.sockets[0].getsockname()[1], flush=True)
    # Ends with the parent: it closes our standard input.
    await loop.run_in_executor(None, sys.stdin.read)
    server.close()


if __name__ == "__main__":
    asyncio.run(main())
