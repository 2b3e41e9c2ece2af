"""Another program's side of the Secret Service, spoken without libsecret (which always writes a
schema's name): items of the launcher's purpose stored as such a program stores them, and every
item of that purpose listed as the keyring shows it.

  other_items.py store <label> <secret> [<schema>]
      Stores <secret> in the default keyring with purpose "session-protection" and, when given,
      <schema> as its schema's name; without one the item carries none. An item of that purpose
      and label stored before is replaced.
  other_items.py list
      One line per item of that purpose, tab-separated: "locked" or "unlocked", the schema's name
      the keyring shows ("-" for none), its label, and its secret ("-" while it is locked).

gnome-keyring 42 keeps an item's schema's name in its file only as one of a few types: once it
reads the file again, an item stored without a name shows the generic one. It reads the file
again when the file changed in a later second than its own last write, so an item without a name
is written in the same second as another write of ours, and shows without one until the keyring's
next write in a later second.
"""
import sys
import time

import dbus

SERVICE = "org.freedesktop.secrets"
PURPOSE = {"purpose": "session-protection"}


class Keyring:
    def __init__(self):
        self.bus = dbus.SessionBus()
        self.service = dbus.Interface(self.bus.get_object(SERVICE, "/org/freedesktop/secrets"),
                                      "org.freedesktop.Secret.Service")
        _, self.session = self.service.OpenSession("plain", dbus.String("", variant_level=1))
        self.collection = dbus.Interface(
            self.bus.get_object(SERVICE, "/org/freedesktop/secrets/aliases/default"),
            "org.freedesktop.Secret.Collection")

    def create(self, label, secret, attributes):
        properties = {
            "org.freedesktop.Secret.Item.Label": label,
            "org.freedesktop.Secret.Item.Attributes": dbus.Dictionary(attributes, signature="ss"),
        }
        value = dbus.Struct((self.session, dbus.ByteArray(b""), dbus.ByteArray(secret.encode()),
                             "text/plain"))
        path, prompt = self.collection.CreateItem(properties, value, False)
        if prompt != "/":
            sys.exit("the keyring asked for a prompt to store an item")
        return path

    def delete(self, path):
        dbus.Interface(self.bus.get_object(SERVICE, path), "org.freedesktop.Secret.Item").Delete()

    def items(self):
        unlocked, locked = self.service.SearchItems(PURPOSE)
        for path in list(unlocked) + list(locked):
            item = self.bus.get_object(SERVICE, path)
            shown = dbus.Interface(item, "org.freedesktop.DBus.Properties").GetAll(
                "org.freedesktop.Secret.Item")
            secret = None
            if not shown["Locked"]:
                value = dbus.Interface(item, "org.freedesktop.Secret.Item").GetSecret(self.session)
                secret = bytes(value[2]).decode()
            yield path, bool(shown["Locked"]), shown["Attributes"].get("xdg:schema"), \
                str(shown["Label"]), secret

    def store(self, label, secret, schema):
        attributes = dict(PURPOSE)
        scratch = None
        if schema:
            attributes["xdg:schema"] = schema
        else:
            time.sleep(1.02 - time.time() % 1)
            scratch = self.create("scratch", "scratch", {"scratch": "1"})
        for path, locked, _, shown_label, _ in list(self.items()):
            if not locked and shown_label == label:
                self.delete(path)
        self.create(label, secret, attributes)
        if scratch:
            self.delete(scratch)


def main():
    keyring = Keyring()
    if sys.argv[1] == "store":
        keyring.store(sys.argv[2], sys.argv[3], sys.argv[4] if len(sys.argv) > 4 else None)
        return
    for _, locked, schema, label, secret in keyring.items():
        state = "locked" if locked else "unlocked"
        print(f"{state}\t{schema or '-'}\t{label}\t{secret if secret is not None else '-'}")


if __name__ == "__main__":
    main()
