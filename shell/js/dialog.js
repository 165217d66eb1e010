// dialog placeholder
