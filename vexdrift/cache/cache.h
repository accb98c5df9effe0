// The stimulus cache: the two movies of a start loaded from the dataset
// directories named after the parameters, or synthesised and stored there,
// and then packed into display frames.
#pragma once

#include <string>

#include "config.h"
#include "tool.h"

// How the command line named the two movies.
enum class movie_source {
    parameters,  // stimulus parameters: cache names derived, synthesis allowed
    names        // two dataset names given: they must exist
};

// What the movies of a start are for: a run shows them; --prepare only
// stores them. It decides what the cache says of an entry it cannot store,
// and whether movies that cannot be stored are made at all.
enum class movie_use { show, store };

// Loads the two movies named by stra and strb when both exist, otherwise
// synthesises them (only when allowed), then packs both into display frames.
// Datasets that cannot be shown end the process with status 1. To store
// only, movies are not made when the entries under these names belong to
// other parameters: nothing could be stored, and nothing is then packed.
void prepare_stimuli(movie_source source, movie_use use = movie_use::show);

// After prepare_stimuli from parameters: why the entries under stra and
// strb do not hold this start's movies, one line without its end ("Couldn't
// store NAME (reason)", or "NAME: made with ..., not ..." when they belong
// to other parameters); empty when they do.
const std::string& cache_shortfall();

// Loads both movies from their datasets, after checking their sizes and
// that every frame file is there, exactly one frame long, and alone.
void load_stimuli();

// Makes movie A and movie B from fresh noise and stores them under stra and
// strb: synthesise_movies, then store_movies.
void make_stuff();
// Writes movie A under stra and movie B under strb as dataset directories.
void store_movies();

// Stores a movie as the cache entry name with its parameter record,
// replacing an entry there in one step, so that the name always holds a
// complete entry or none (see replace_entry). An entry that cannot be stored
// sets cache_store_failed and cache_shortfall, and is said once on standard
// error with the file and the system's reason when the movies are for
// showing; the movies in memory are shown all the same.
// Nothing is stored when the entries under these names were made with other
// parameters. The console shows the name itself, as write_descriptor would.
void store_cache_entry(const char* name, sequence<unsigned char> movie);
