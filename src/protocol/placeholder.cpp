namespace lumerith {}
