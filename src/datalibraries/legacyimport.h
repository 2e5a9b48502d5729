#pragma once
// The one-time import of the legacy local database: "localdb.sqlite" with its picture folder
// "media", both in the program's LocalAppData folder, left by an earlier application. Every
// card row becomes a picture card (CardRecord) with its picture (Base64), a thumbnail (a
// quarter of each side, at least 1 x 1), its poses and its render settings, stored through the
// given card manager (the Core's, which holds the card store); then the database and the
// picture folder are deleted so the import happens once. docs/legacy-import.md lists the
// tables and columns read.
//
// Sound handling of damaged data: a NULL text reads as empty; a picture that cannot be decoded
// gives an empty thumbnail (the card is still stored); a card whose picture file is missing is
// dropped. The database and its pictures are kept (for a later start to try again) when the
// database could not be opened or the card store refused a card.
//
// Thread safety: runs on the thread that builds the Core, before the other engine objects.

class CardManager;

// Imports the legacy database when there is one; returns whether it was imported and deleted.
bool ImportLocalDatabase(CardManager& cards);
